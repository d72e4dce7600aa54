/*
 * Gives Annexes and other plug-ins a checked way to read, make, hold and release script values,
 * and answers a result code instead of raising a script error. Conversions test their pointers and
 * the value's type and then hand the work to the value layer; a failure often leaves the offending
 * value in the context through ServiceFail. List and property list work goes out as messages
 * through the installed engine hooks, under a guard that puts the script's error state back.
 * Objects handed to a plug-in may also be moved into the roots ring, with the number of holds kept
 * in one process-wide table, so PluginRetainValue and PluginReleaseValue must be used in pairs.
 */
#include "parlo/values/value_services.h"

#include <cstring>
#include <unordered_map>

#include "core/base/component_codes.h"
#include "parlo/values/color_date.h"
#include "parlo/values/geometry.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/list.h"
#include "parlo/values/media_value.h"
#include "parlo/values/object.h"
#include "parlo/values/plugin_refs.h"
#include "parlo/values/proplist.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_service_hooks.h"

namespace {

// Nothing is converted: the same address is read as an execution context, so a ValueContext that
// is not the head of one must not reach the engine hooks.
ExecContext *Exec(ValueContext *ctx) { return reinterpret_cast<ExecContext *>(ctx); }

// All pointers are null until SetValueServiceEngineHooks runs, so each use tests its hook first
// and has an answer ready for the null case.
ValueServiceEngineHooks g_engine{};

// Answers 0 when no hook is installed; ServiceValueTypeOf compares only positive ids, so 0 matches
// none of its rows.
SymbolId IlkSymbol(ValueContext *ctx, const ScriptValue *value) {
    return g_engine.ilkSymbol != nullptr ? g_engine.ilkSymbol(ctx, value) : 0;
}

KvlHandle EngineGlobals(ExecContext *context) {
    return g_engine.globals != nullptr ? g_engine.globals(context) : nullptr;
}

} // namespace

// ---- failures -------------------------------------------------------------------------

SnvResult ServiceFail(ValueContext *ctx, SnvResult code, const ScriptValue *value) {
    // The code is handed back unchanged so that callers can fail in one return statement. A null
    // context or value skips the recording, which lets string services pass on a null value
    // unchecked.
    if (ctx != nullptr && value != nullptr) SetErrorValue(ctx, value);
    return code;
}

// The symbol is wrapped in a local value that needs no release: type 8 is even, so it owns
// nothing.
SnvResult ServiceFailSymbol(ValueContext *ctx, SnvResult code, SymbolId symbol) {
    const ScriptValue offending = SymbolValue(symbol);
    return ServiceFail(ctx, code, &offending);
}

// Takes a snapshot of the run state and error number when the scope opens. A null context is
// allowed and makes the guard do nothing at the end.
ScriptErrorGuard::ScriptErrorGuard(ValueContext *c)
    : ctx(c), state(c ? c->state : 0), errorNumber(c ? c->errorNumber : 0) {}

// Puts the run state back only when the error arose inside the guarded scope; a context that was
// already in error stays so. The error value is not part of the snapshot.
ScriptErrorGuard::~ScriptErrorGuard() {
    if (ctx == nullptr) return;
    // A message that failed may have put the run state back itself and left
    // only its error number behind: that is cleared too.
    if (ctx->state == kStateError && state != kStateError) ctx->state = state;
    // Restored whatever the state is, so an error number pending before the scope survives it and
    // one set inside it does not.
    ctx->errorNumber = errorNumber;
}

// Translates a service code to a runtime error number. 0 means the code has no counterpart, which
// RaiseServiceResult takes as a sign to record the value without raising anything.
int32_t ServiceResultError(SnvResult code) {
    switch (code) {
    case SNV_E_BAD_ARGUMENT: return kRuntimeErrorInvalidParameter;
    case SNV_E_OUT_OF_MEMORY:
    case kZemObjectNoMemory: return kRuntimeErrorOutOfMemory;
    case SNV_E_FILE_NOT_FOUND: return kRuntimeErrorFileNotFound;
    case SNV_E_REFUSED:
    case SNV_E_DATE_EXPECTED:
    case kZemObjectDisabled:
    case kZemObjectDisabledToo: return kRuntimeErrorOperationDisabled;
    case SNV_E_METHOD_UNDEFINED:
    case SNV_E_METHOD_UNDEFINED2: return kRuntimeErrorMethodNotDefined;
    case SNV_E_PROPERTY_READ_ONLY: return kRuntimeErrorCannotSetThisProperty;
    case SNV_E_STRING_MEMORY: return kRuntimeErrorOutOfMemoryForString;
    case SNV_E_RANGE: return kRuntimeErrorValueOutOfRange;
    case SNV_E_INTEGER_EXPECTED: return kRuntimeErrorIntegerExpected;
    case SNV_E_SYMBOL_EXPECTED: return kRuntimeErrorSymbolExpected;
    case SNV_E_FLOAT_EXPECTED: return kRuntimeErrorFloatingPointNumberExpected;
    case SNV_E_STRING_EXPECTED: return kRuntimeErrorStringExpected;
    case SNV_E_POINT_EXPECTED: return kRuntimeErrorPointExpected;
    case SNV_E_RECT_EXPECTED: return kRuntimeErrorRectExpected;
    case SNV_E_HANDLER_UNDEFINED: return kRuntimeErrorHandlerNotDefined;
    case SNV_E_PARAMETERS_0:
    case SNV_E_PARAMETERS_1:
    case SNV_E_PARAMETERS_2:
    case SNV_E_PARAMETERS_3:
    case SNV_E_PARAMETERS_4:
        // Relies on both runs of numbers being consecutive: SNV_E_PARAMETERS_3 is 3 above
        // SNV_E_PARAMETERS_0, so the answer is the zero-parameters error plus 3. Keep the two in
        // step when either changes.
        return kRuntimeErrorZeroParametersExpected + static_cast<int32_t>(code - SNV_E_PARAMETERS_0);
    case SNV_E_PARAMETER_COUNT: return kRuntimeErrorWrongNumberOfParameters;
    case SNV_E_WRONG_TYPE:
    case SNV_E_OBJECTREF_EXPECTED: return kRuntimeErrorWrongType;
    case SNV_E_COLOR_EXPECTED: return kRuntimeErrorColorExpected;
    case SNV_E_ACCESS_UNSUPPORTED: return kRuntimeErrorAccessNotSupported;
    case SNV_E_PROPREF_EXPECTED: return kRuntimeErrorPropertyReferenceExpected;
    case SNV_E_NOT_IN_WEB_PLAYER: return kRuntimeErrorUseOfUnsupportedParloCommand;
    case SNV_E_VECTOR_EXPECTED: return kRuntimeErrorVectorExpected;
    case SNV_E_MATRIX_EXPECTED: return kRuntimeErrorMatrixExpected;
    case SNV_E_MEMBER_EXPECTED: return kRuntimeErrorCastMemberExpected;
    case SNV_E_MEDIA_NOT_READY: return kRuntimeErrorMediaNotReady;
    case kZemObjectDeleted: return kRuntimeErrorObjectHasBeenDeleted;
    case kZemObjectIndexRange: return kRuntimeErrorIndexOutOfRange;
    case kZemObjectDuplicateName: return kRuntimeErrorObjectWithDuplicateNameAlreadyExists;
    case kZemInvalidPoint: return kRuntimeErrorInvalidPoint;
    case kZemInvalidVector: return kRuntimeErrorInvalidVector;
    default: return 0;
    }
}

// Turns a service code into a runtime error, with the given symbol as the offending value. The
// code itself is returned on each path, so a caller can raise and return in one statement.
SnvResult RaiseServiceResult(ValueContext *ctx, SnvResult code, SymbolId symbol) {
    if (ctx == nullptr) return code;
    int32_t n = ServiceResultError(code);
    ScriptValue offending = SymbolValue(symbol);
    // No runtime error matches: only the error value is recorded, and the caller still learns of
    // the failure from the code.
    if (n == 0) {
        SetErrorValue(ctx, &offending);
        return code;
    }
    // Out of memory and deleted objects carry no offending value.
    if (n == 2 || n == 3 || n == 116) RaiseError(ctx, n);
    else RaiseErrorWithValue(ctx, n, offending.type, offending.data);
    return code;
}

// ---- lifetime -----------------------------------------------------------------------------

namespace {

// Objects a plug-in holds and that were moved into the roots ring for it,
// with the number of holds; the last release moves them back.
// Made once and never destroyed: shut-down run from a static destructor still finds it.
std::unordered_map<KvlHandle, int32_t> &g_pluginRoots = *new std::unordered_map<KvlHandle, int32_t>;

// Walks the next links from h, so the cost grows with the number of blocks behind it in the ring.
// A block without data or methods ends the walk with no.
bool InRing(KvlHandle h, const ObjectList *ring) {
    // Ring links end at the ring's tail sentinel.
    for (KvlHandle at = h; at != nullptr;) {
        // Tested before the block's data is read, so the sentinel of the ring asked about is never
        // examined as an object.
        if (at == ring->tail) return true;
        auto *header = static_cast<RingObjectHeader *>(KvlHandleData(at));
        if (header == nullptr || header->methods == nullptr) return false;
        at = header->next;
    }
    return false;
}

} // namespace

// Counts one plug-in hold on an object and, at the first, moves it from the references ring to the
// roots ring. Values that are not objects, and objects whose type is not a ring type or has no
// relink, are passed over. The reference count is not touched here; callers see to that
// themselves.
void MakeValueRoot(ValueContext *ctx, const ScriptValue *value) {
    if (ctx == nullptr || value == nullptr || value->type != kValueObject || value->data == 0) return;
    KvlHandle h = ValueHandle(*value);
    const TypeMethodTable *m = ObjectMethods(h);
    if (m == nullptr || !ObjectIsRingType(m) || m->relink == nullptr) return;
    // The table is asked before the ring: an object already held sits in the roots ring, so the
    // references test below would turn it away and the extra hold would go uncounted.
    auto held = g_pluginRoots.find(h);
    if (held != g_pluginRoots.end()) {
        ++held->second;
        return;
    }
    if (!InRing(h, &ctx->engine->references)) return; // a root already, for reasons of its own
    m->relink(ctx, h, &ctx->engine->roots);
    // Recorded only for objects moved here. One that was a root already gets no entry, so
    // PluginReleaseValue will not move it out of the roots ring.
    g_pluginRoots[h] = 1;
}

// Takes a reference without making the object a root; PluginRetainValue does both.
SnvResult ServiceRetainValue(ValueContext *ctx, ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    RetainValue(ctx, value);
    return SNV_OK;
}

SnvResult ServiceReleaseValue(ValueContext *ctx, ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    // The type bits alone could mislead ReleaseValue: a foreign type of 131 has 131 & 31 == 3 and
    // would be treated as a counted block. Such a value is not cleared either.
    if (value->type >= 114) return SNV_OK; // not a value of the engine's: left alone
    // The value becomes null right after this, so a second release of the same variable finds an
    // even type and does nothing.
    ReleaseValue(ctx, *value);
    *value = NullValue();
    return SNV_OK;
}

// Overwrites without releasing, unlike ServiceReleaseValue. It suits storage that holds no value
// yet, or whose contents have passed to another owner; a reference still held there would be lost.
SnvResult ServiceClearValue(ValueContext *, ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    *value = NullValue();
    return SNV_OK;
}

// Each successful call adds one reference and, for objects moved to the roots ring, one hold.
// PluginReleaseValue takes back both.
SnvResult PluginRetainValue(ValueContext *ctx, ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    RetainValue(ctx, value);
    MakeValueRoot(ctx, value);
    return SNV_OK;
}

// Undoes one PluginRetainValue, or one value handed out through MakeValueRoot. The hold goes
// before the reference, because relinking needs the block to be alive and the release may be the
// last one.
SnvResult PluginReleaseValue(ValueContext *ctx, ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    if (value->type == kValueObject && value->data != 0 && ctx != nullptr) {
        auto held = g_pluginRoots.find(ValueHandle(*value));
        // The count drops only when an entry was found, since the second test runs after the
        // first. With two holds the first release leaves 1 and the object stays a root; the second
        // reaches 0 and moves it back.
        if (held != g_pluginRoots.end() && --held->second == 0) {
            // The handle is copied out first because erase makes the iterator, and the key it
            // refers to, invalid.
            KvlHandle h = held->first;
            g_pluginRoots.erase(held);
            ObjectMethods(h)->relink(ctx, h, &ctx->engine->references);
        }
    }
    return ServiceReleaseValue(ctx, value);
}

// Counts objects, not holds: one object held three times adds 1.
int32_t PluginRootCount(void) { return static_cast<int32_t>(g_pluginRoots.size()); }

// ---- conversions ----------------------------------------------------------------------------

int32_t ServiceValueTypeOf(ValueContext *ctx, const ScriptValue *value) {
    // A null pointer counts as void and is not an error.
    if (value == nullptr) return SNV_VT_VOID;
    struct Row {
        const char *ilk;
        int32_t type;
    };
    // Rows tie an ilk name to the type number a plug-in sees. Two names share 0, void and actor,
    // so the number does not always tell the ilk, and an ilk without a row answers SNV_VT_OTHER.
    static const Row kTypes[] = {
        {"void", 0},     {"integer", 1}, {"symbol", 2},    {"string", 3},  {"object", 4},     {"picture", 5},
        {"float", 6},    {"list", 7},    {"point", 8},     {"rect", 9},    {"propList", 10},  {"member", 11},
        {"castLib", 12}, {"script", 13}, {"instance", 14}, {"annex", 15},  {"sprite", 16},    {"sound", 17},
        {"color", 18},   {"date", 19},   {"media", 20},    {"vector", 22}, {"transform", 23}, {"actor", 0},
    };
    // Looked up once, on the first call, and kept for the rest of the run, so later calls only
    // compare numbers. A row whose id is not positive is skipped in the search.
    static SymbolId ids[sizeof kTypes / sizeof kTypes[0]] = {};
    static bool looked = false;
    if (!looked) {
        for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i)
            ids[i] = LookUpName(kTypes[i].ilk, std::strlen(kTypes[i].ilk));
        looked = true;
    }
    SymbolId ilk = IlkSymbol(ctx, value);
    for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i)
        if (ids[i] > 0 && ids[i] == ilk) return kTypes[i].type;
    return SNV_VT_OTHER;
}

// Accepts whatever ValueToInteger can coerce, not just integers. The result goes through a local,
// so *out keeps its old contents on failure.
SnvResult ServiceValueToInteger(ValueContext *ctx, const ScriptValue *value, int32_t *out) {
    int32_t n = 0;
    if (value == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    if (!ValueToInteger(ctx, value, &n)) return ServiceFail(ctx, SNV_E_INTEGER_EXPECTED, value);
    *out = n;
    return SNV_OK;
}

// Demands a real symbol: unlike the integer and float conversions, it coerces nothing, so a string
// with a symbol's name fails.
SnvResult ServiceValueToSymbol(ValueContext *ctx, const ScriptValue *value, SymbolId *out) {
    if (value == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    if (value->type != kValueSymbol) return ServiceFail(ctx, SNV_E_SYMBOL_EXPECTED, value);
    *out = ValueInt(*value);
    return SNV_OK;
}

// Works as the integer conversion does: a coercion through a local, with *out written only on
// success.
SnvResult ServiceValueToFloat(ValueContext *ctx, const ScriptValue *value, double *out) {
    double x = 0;
    if (value == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    if (!ValueToFloat(ctx, value, &x)) return ServiceFail(ctx, SNV_E_FLOAT_EXPECTED, value);
    *out = x;
    return SNV_OK;
}

// Keeps the low eight bits of the integer, so 300 gives 44 and -1 gives 255. Only bytes 0 and 3
// are written; a caller that reads bytes 1 and 2 must set them itself.
SnvResult ServiceValueToByte(ValueContext *ctx, const ScriptValue *value, uint8_t color[4]) {
    int32_t n = 0;
    if (value == nullptr || color == nullptr) return SNV_E_BAD_ARGUMENT;
    if (!ValueToInteger(ctx, value, &n)) return ServiceFail(ctx, SNV_E_INTEGER_EXPECTED, value);
    color[0] = static_cast<uint8_t>(n);
    color[3] = 0;
    return SNV_OK;
}

namespace {
// Narrower than ValueIsString: an old string (type 1) is refused here. Null is accepted and
// answers false, so callers need no test of their own.
bool IsServiceString(const ScriptValue *value) {
    return value != nullptr && (value->type == kValueShortString || value->type == kValueString);
}
} // namespace

// Writes 0 to *out when the value is not a string, so the caller has a usable length even if it
// ignores the code.
SnvResult ServiceStringLength(ValueContext *ctx, const ScriptValue *value, int32_t *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    if (!IsServiceString(value)) {
        *out = 0;
        return ServiceFail(ctx, SNV_E_STRING_EXPECTED, value);
    }
    size_t n = 0;
    // The copy takes no reference of its own: it only lends the lock a value it may write to, and
    // the caller's value keeps the block alive until the unlock.
    ScriptValue copy = *value;
    StringValueLock(&copy, &n);
    StringValueUnlock(&copy);
    *out = static_cast<int32_t>(n);
    return SNV_OK;
}

// Always ends the text with a NUL when there is a buffer, and still answers SNV_OK when the text
// was cut. The caller must ask ServiceStringLength to find out whether it all fitted.
SnvResult ServiceStringToBuffer(ValueContext *ctx, const ScriptValue *value, char *buffer, uint32_t size) {
    // Without room for even the NUL, the call only checks that the value is a string.
    if (buffer == nullptr || size == 0)
        return IsServiceString(value) ? SNV_OK : ServiceFail(ctx, SNV_E_STRING_EXPECTED, value);
    buffer[0] = 0;
    if (!IsServiceString(value)) return ServiceFail(ctx, SNV_E_STRING_EXPECTED, value);
    size_t n = 0;
    ScriptValue copy = *value;
    const char *text = StringValueLock(&copy, &n);
    // One byte is kept back for the NUL: "hello" into a buffer of 4 copies 3 bytes and yields
    // "hel". The size is at least 1 here, so the subtraction cannot wrap.
    size_t taken = n < size - 1 ? n : size - 1;
    if (text != nullptr && taken != 0) std::memcpy(buffer, text, taken);
    buffer[taken] = 0;
    StringValueUnlock(&copy);
    return SNV_OK;
}

SnvResult ServiceStringToHandle(ValueContext *ctx, const ScriptValue *value, KvlHandle *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    if (!IsServiceString(value)) return ServiceFail(ctx, SNV_E_STRING_EXPECTED, value);
    // A short string's characters live in the value: the copy is locked, not the caller's.
    ScriptValue copy = *value;
    KvlHandle h = StringValueToHandle(&copy);
    // Reported by the code alone: the value was a proper string, so it is not recorded as the
    // offending one.
    if (h == nullptr) return SNV_E_STRING_MEMORY;
    *out = h;
    return SNV_OK;
}

SnvResult ServiceDisposeHandle(ValueContext *, KvlHandle handle) {
    KvlDisposeHandle(handle);
    return SNV_OK;
}

// Gives direct access to the characters. The pointer may lead into the caller's value, so that
// value must stay in place until ServiceStringUnlock is called with it. Locking a local copy, as
// the length service does, would leave a short string's pointer dangling.
SnvResult ServiceStringLock(ValueContext *, const ScriptValue *value, const char **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (!IsServiceString(value)) return SNV_E_STRING_EXPECTED;
    size_t n = 0;
    // A short string keeps its characters in the caller's value itself.
    *out = StringValueLock(const_cast<ScriptValue *>(value), &n);
    return *out != nullptr ? SNV_OK : SNV_E_STRING_EXPECTED;
}

// Anything that is not a string is ignored with SNV_OK, which matches the lock: it took nothing
// for such a value.
SnvResult ServiceStringUnlock(ValueContext *, const ScriptValue *value) {
    if (IsServiceString(value)) StringValueUnlock(const_cast<ScriptValue *>(value));
    return SNV_OK;
}

SnvResult ServiceValueToPoint(ValueContext *ctx, const ScriptValue *value, PointRecord *out) {
    PointRecord p{};
    if (value == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    // Both tests must pass: first that the value is a point, then that its coordinates can be
    // read. The local record keeps *out unchanged if either fails.
    if (!IsPointValue(value) || !ValueToPoint(ctx, value, &p)) return ServiceFail(ctx, SNV_E_POINT_EXPECTED, value);
    *out = p;
    return SNV_OK;
}

SnvResult ServiceValueToRect(ValueContext *ctx, const ScriptValue *value, RectRecord *out) {
    RectRecord r{};
    if (value == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    // As for points: the type test, then the reading, with *out left alone on failure.
    if (!IsRectValue(value) || !ValueToRect(ctx, value, &r)) return ServiceFail(ctx, SNV_E_RECT_EXPECTED, value);
    *out = r;
    return SNV_OK;
}

// ---- making values ---------------------------------------------------------------------------

SnvResult ServiceMakeInteger(ValueContext *, int32_t n, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = IntegerValue(n);
    return SNV_OK;
}

SnvResult ServiceMakeSymbol(ValueContext *, SymbolId symbol, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    // Symbol 0 writes nothing and still answers SNV_OK, so a caller that may pass 0 must give *out
    // a value beforehand.
    if (symbol != 0) *out = SymbolValue(symbol);
    return SNV_OK;
}

SnvResult ServiceMakeFloat(ValueContext *ctx, double x, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    MakeFloatValue(ctx, x, out);
    // MakeFloatValue reports nothing, so its success is read from the type left in *out. A failure
    // ends as void with SNV_OK; the caller has to look at the type.
    if (out->type != kValueFloat && out->type != kValueBoxedFloat) *out = VoidValue();
    return SNV_OK;
}

// Null text makes an empty string.
SnvResult ServiceMakeString(ValueContext *ctx, const char *text, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    if (!MakeStringFromCString(ctx, text != nullptr ? text : "", out)) return SNV_E_STRING_MEMORY;
    return SNV_OK;
}

// Takes the handle over: it is disposed of on failure as well as on success, so the caller must
// not use it afterwards.
SnvResult ServiceMakeStringFromHandle(ValueContext *ctx, KvlHandle text, ScriptValue *out) {
    if (out == nullptr) {
        KvlDisposeHandle(text);
        return SNV_E_BAD_ARGUMENT;
    }
    if (text == nullptr) return ServiceMakeString(ctx, "", out);
    // The handle's text may lack its terminator: it is read up to its size.
    size_t size = KvlGetHandleSize(text);
    const char *bytes = static_cast<const char *>(KvlLockHandle(text));
    size_t n = bytes != nullptr ? strnlen(bytes, size) : 0;
    // Runs while the handle is still locked, because bytes points into it; unlocking and disposal
    // have to come after.
    int made = MakeStringValue(ctx, bytes != nullptr ? bytes : "", n, out);
    KvlUnlockHandle(text);
    KvlDisposeHandle(text);
    return made ? SNV_OK : SNV_E_STRING_MEMORY;
}

SnvResult ServiceMakePoint(ValueContext *ctx, const PointRecord *point, ScriptValue *out) {
    if (point == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    return MakePointValue(ctx, *point, out) ? SNV_OK : SNV_E_OUT_OF_MEMORY;
}

SnvResult ServiceMakeRect(ValueContext *ctx, const RectRecord *rect, ScriptValue *out) {
    if (rect == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    return MakeRectValue(ctx, *rect, out) ? SNV_OK : SNV_E_OUT_OF_MEMORY;
}

// ---- colours, dates, pictures and media ---------------------------------------------------

SnvResult ServiceValueToColor(ValueContext *ctx, const ScriptValue *value, uint32_t *out) {
    if (value == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    if (!IsColorValue(value)) return ServiceFail(ctx, SNV_E_COLOR_EXPECTED, value);
    // Points into the object's block, so the four bytes are read at once, with no call in between
    // that could move or change it.
    const uint8_t *word = static_cast<const ColorBlock *>(KvlHandleData(ValueHandle(*value)))->word;
    *out = uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 | uint32_t{word[3]} << 24;
    return SNV_OK;
}

// The reverse of ServiceValueToColor: the lowest byte of the word becomes byte 0. The top byte
// only chooses the kind: 0x01332211 gives 0x11, 0x22, 0x33 and RGB, and any other non-zero top
// byte does the same, while 0 gives a palette colour.
SnvResult ServiceMakeColor(ValueContext *ctx, uint32_t word, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), (word >> 24) != 0 ? kColorKindRgb : kColorKindPalette};
    KvlHandle h = NewColorValue(ctx, bytes);
    if (h == nullptr) return SNV_E_OUT_OF_MEMORY;
    *out = ObjectValue(h);
    return SNV_OK;
}

// Gives days and seconds as one signed count, the form MakeDateFromSeconds takes apart. With 86400
// seconds in a day, day 2 and 5 seconds give 172805.
SnvResult DateToSeconds(ValueContext *ctx, const ScriptValue *value, int64_t *out) {
    if (value == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    if (!IsDateValue(value)) return ServiceFail(ctx, SNV_E_DATE_EXPECTED, value);
    const auto *date = static_cast<const DateBlock *>(KvlHandleData(ValueHandle(*value)));
    // The day in 64 bits (beyond day 24855 the product leaves 32 bits), then
    // the seconds as an unsigned number.
    *out = int64_t{date->dayNumber} * kSecondsPerDay + static_cast<uint32_t>(date->seconds);
    return SNV_OK;
}

SnvResult MakeDateFromSeconds(ValueContext *ctx, uint32_t low, int32_t high, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    // The high half goes through uint32_t first, so that a negative one is not sign-extended or
    // shifted as a signed number. High -1 with low 0xFFFFFFFF joins to -1.
    const auto count = static_cast<int64_t>(uint64_t{static_cast<uint32_t>(high)} << 32 | low);
    // Integer division: a quotient through a double can lose the last
    // second of a large count. A count before 1970 counts back from the
    // day before, so that the seconds stay within the day.
    int64_t days = count / kSecondsPerDay, seconds = count % kSecondsPerDay;
    // C++ division rounds toward zero, so a negative count leaves a remainder of zero or less. For
    // -1 that is day 0 and second -1, which becomes day -1 and second 86399.
    if (seconds < 0) {
        seconds += kSecondsPerDay;
        --days;
    }
    // Checked after the step back, so the final day number is what must fit in 32 bits. The
    // seconds lie within one day by now and need no test.
    if (days < INT32_MIN || days > INT32_MAX) return SNV_E_RANGE;
    KvlHandle h = NewDateValue(ctx, static_cast<int32_t>(days), static_cast<int32_t>(seconds));
    if (h == nullptr) return SNV_E_OUT_OF_MEMORY;
    *out = ObjectValue(h);
    return SNV_OK;
}

// Hands out the value's own handle, not a copy. The value still owns it, so the caller must not
// dispose of it or use it after the value is released.
SnvResult ServiceValueToPicture(ValueContext *ctx, const ScriptValue *value, KvlHandle *out) {
    if (value == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    if (value->type != kValuePicture) return ServiceFail(ctx, SNV_E_PICTURE_EXPECTED, value);
    *out = ValueHandle(*value);
    return SNV_OK;
}

// Adds no reference here, so the caller must keep the value for as long as it uses the block.
SnvResult ServiceValueToMedia(ValueContext *ctx, const ScriptValue *value, KvlHandle *out) {
    if (value == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    KvlHandle block = nullptr;
    if (!ValueToMediaBlock(value, &block)) return ServiceFail(ctx, SNV_E_MEDIA_EXPECTED, value);
    *out = block;
    return SNV_OK;
}

// Puts the handle itself into the value, which then owns it, as type 5 does; the caller gives it
// up. A null picture only clears the data word and leaves the type alone, so *out should start as
// a null or void value.
SnvResult ServiceMakePicture(ValueContext *, KvlHandle picture, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    out->data = reinterpret_cast<uintptr_t>(picture);
    if (picture != nullptr) out->type = kValuePicture;
    return SNV_OK;
}

SnvResult ServiceMakeMedia(ValueContext *ctx, KvlHandle block, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    // A block too small for the media header is refused before it is stamped or *out is touched,
    // so a failed call leaves both as they were.
    if (block != nullptr && KvlGetHandleSize(block) < kMediaHeaderSize) return SNV_E_BAD_ARGUMENT;
    out->data = reinterpret_cast<uintptr_t>(block);
    if (block == nullptr) return SNV_OK;
    // The block itself becomes the object, without a copy, so it must carry its object stamp
    // before a value of type kValueObject refers to it.
    StampMediaObject(ctx, block);
    out->type = kValueObject;
    return SNV_OK;
}

// ---- symbols ------------------------------------------------------------------------------

SymbolId CStringToSymbolId(ValueContext *, const char *text) {
    if (text == nullptr) return -1;
    size_t n = std::strlen(text);
    // A name has 1 to 255 bytes; anything else answers -1, like every other refusal here.
    if (n == 0 || n > 255) return -1;
    // One name: no blanks or separators inside it.
    for (size_t i = 0; i < n; ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        // Control characters are refused along with the blank. So "a-b" and "a b" answer -1, while
        // "a_b" passes. The whole text is tested before InternName sees it, so a refused one never
        // reaches the symbol table.
        if (ch <= ' ' || std::strchr("\"(),[]+-*/&=<>:;#.", ch) != nullptr) return -1;
    }
    SymbolId id = InternName(text, n);
    return id > 0 ? id : -1;
}

// Turns an old string into a symbol in place. It reports nothing: a value of another type, or text
// that yields no positive id, is left exactly as it was, and the caller can tell by the type.
void StringValueToSymbolValue(ValueContext *ctx, ScriptValue *value) {
    if (value == nullptr || value->type != kValueOldString || value->data == 0) return;
    KvlHandle h = ValueHandle(*value);
    // The block: an 8-byte head, the characters, a NUL; a shorter one holds no text.
    const size_t size = KvlGetHandleSize(h);
    // Also keeps size - 8 below from wrapping, since the sizes are unsigned.
    if (size < 9) return;
    const char *bytes = static_cast<const char *>(KvlLockHandle(h));
    // The search for the NUL stops at the end of the block: with a size of 12, at most 4 bytes
    // after the head are read.
    SymbolId id = bytes != nullptr ? SymbolIdOfText(bytes + 8, strnlen(bytes + 8, size - 8)) : -1;
    KvlUnlockHandle(h);
    if (id <= 0) return;
    // The id has been taken by now, so the block with the text can go. It must be released before
    // the value is overwritten, or its handle would be lost.
    ReleaseValue(ctx, *value);
    *value = SymbolValue(id);
}

// A failure shows twice, as -1 in *out and as the code. A null context counts as failure even
// though the lookup itself does not use one.
SnvResult PluginSymbolOfCString(ValueContext *ctx, const char *text, SymbolId *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = ctx != nullptr ? CStringToSymbolId(ctx, text) : -1;
    return *out == -1 ? SNV_E_BAD_ARGUMENT : SNV_OK;
}

// Cuts the name to fit and still answers SNV_OK; a size of 1 gives an empty string.
SnvResult PluginSymbolTextToBuffer(SymbolId symbol, char *buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    char name[260];
    SymbolNameToCString(symbol, name, sizeof name);
    size_t n = strnlen(name, sizeof name - 1);
    size_t taken = n < size - 1 ? n : size - 1;
    std::memcpy(buffer, name, taken);
    buffer[taken] = 0;
    return SNV_OK;
}

// ---- call records ----------------------------------------------------------------------------

namespace {

// Argument n (1-based) of a call record. Past the count: the "n parameters
// expected" code, up to SNV_E_PARAMETER_COUNT (wrong number); codes beyond that name
// other failures, so a larger n is a bad argument.
SnvResult CallArgAt(const SnvAnnexCallRecord *record, int32_t n, const ScriptValue **arg) {
    if (record == nullptr || n < 1) return SNV_E_BAD_ARGUMENT;
    // With an argCount of 1, asking for argument 3 answers SNV_E_PARAMETERS_0 + 3, while asking
    // for argument 6 answers SNV_E_BAD_ARGUMENT.
    if (n > record->argCount) return n <= 5 ? SNV_E_PARAMETERS_0 + static_cast<uint32_t>(n) : SNV_E_BAD_ARGUMENT;
    // The argument is not copied: *arg points into the record's array, read as script values, and
    // holds only while the record does.
    if (record->args == nullptr) return SNV_E_BAD_ARGUMENT;
    *arg = reinterpret_cast<const ScriptValue *>(&record->args[n - 1]);
    return SNV_OK;
}

} // namespace

// Two kinds of failure come back: one from the record, which records no error value, and one from
// the conversion, which records the argument that did not fit.
SnvResult CallArgToInteger(ValueContext *ctx, const SnvAnnexCallRecord *record, int32_t n, int32_t *out) {
    const ScriptValue *arg = nullptr;
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    SnvResult r = CallArgAt(record, n, &arg);
    return r == SNV_OK ? ServiceValueToInteger(ctx, arg, out) : r;
}

SnvResult CallArgToPoint(ValueContext *ctx, const SnvAnnexCallRecord *record, int32_t n, PointRecord *out) {
    const ScriptValue *arg = nullptr;
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    SnvResult r = CallArgAt(record, n, &arg);
    return r == SNV_OK ? ServiceValueToPoint(ctx, arg, out) : r;
}

SnvResult CallArgToRect(ValueContext *ctx, const SnvAnnexCallRecord *record, int32_t n, RectRecord *out) {
    const ScriptValue *arg = nullptr;
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    SnvResult r = CallArgAt(record, n, &arg);
    return r == SNV_OK ? ServiceValueToRect(ctx, arg, out) : r;
}

// ---- lists through their messages -------------------------------------------------------------

namespace {

// These ids go to the engine as they stand, without a lookup by name, so they must agree with the
// ids its symbol table gives these messages.
constexpr SymbolId kSymAppend = 206, kSymCount = 221, kSymGetAt = 211, kSymSetAt = 218, kMsgAddProp = 205,
                   kMsgGetProp = 212, kMsgGetPropAt = 214, kMsgSetProp = 219;

// Sends one message to a list object with the list itself as the first argument. At most two extra
// arguments fit, because args holds three values. They are passed as borrowed copies: nothing is
// retained or released here.
SnvResult SendListMessage(ValueContext *ctx, ScriptValue *list, SymbolId message, const ScriptValue *extra,
                          int32_t extraCount, ScriptValue *result) {
    if (ctx == nullptr || list == nullptr || list->type != kValueObject || list->data == 0) return SNV_E_BAD_ARGUMENT;
    ScriptValue args[3] = {*list, NullValue(), NullValue()};
    for (int32_t i = 0; i < extraCount; ++i) args[1 + i] = extra[i];
    int32_t error = 0;
    // Lives until the return, so a message that fails does not leave the running script in an
    // error state; the plug-in learns of it only from the code.
    ScriptErrorGuard guard(ctx);
    // Without a hook, ran and error both stay 0, and the answer is the one for a message nothing
    // took.
    int32_t ran = g_engine.sendMessage != nullptr &&
                  g_engine.sendMessage(Exec(ctx), ValueHandle(*list), message, 1 + extraCount, args, result, &error);
    // A message that was taken and ended in an error failed; one that nothing took was not found.
    if (!ran) return error != 0 ? SNV_E_BAD_ARGUMENT : SNV_E_HANDLER_NOT_FOUND;
    return SNV_OK;
}

} // namespace

// Running out of memory shows as a void value with SNV_OK, so callers test the type, as the quad
// code does.
SnvResult ServiceNewList(ValueContext *ctx, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    KvlHandle h = NewListHandle(ctx);
    *out = h != nullptr ? ObjectValue(h) : VoidValue();
    return SNV_OK;
}

SnvResult ServiceListAppend(ValueContext *ctx, ScriptValue *list, const ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    return SendListMessage(ctx, list, kSymAppend, value, 1, nullptr);
}

// *out is -1 when the message failed or its answer was not an integer, and so never looks like an
// empty list.
SnvResult ServiceListCount(ValueContext *ctx, ScriptValue *list, int32_t *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    ScriptValue result = VoidValue();
    SnvResult r = SendListMessage(ctx, list, kSymCount, nullptr, 0, &result);
    int32_t n = -1;
    if (r == SNV_OK && result.type == kValueInteger) n = ValueInt(result);
    // The answer need not be an integer: one that owns something would leak without this.
    ReleaseValue(ctx, result);
    *out = n;
    return r;
}

namespace {

// Element n (1..count, checked first) by the list message given: out is a
// root while the plug-in holds it, and written only on success.
SnvResult GetCheckedByIndex(ValueContext *ctx, ScriptValue *list, int32_t n, SymbolId message, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    // Costs a count message before the element's own, and gives an index outside the list a plain
    // SNV_E_RANGE without sending the second message.
    SnvResult r = PluginCheckListIndex(ctx, list, n);
    if (r != SNV_OK) return r;
    const ScriptValue index = IntegerValue(n);
    ScriptValue result = VoidValue();
    r = SendListMessage(ctx, list, message, &index, 1, &result);
    if (r != SNV_OK) return r;
    *out = result;
    // The reference that came with the answer now belongs to the plug-in, and this adds the hold.
    // PluginReleaseValue undoes both.
    MakeValueRoot(ctx, out);
    return SNV_OK;
}

} // namespace

SnvResult PluginListGetAtChecked(ValueContext *ctx, ScriptValue *list, int32_t n, ScriptValue *out) {
    return GetCheckedByIndex(ctx, list, n, kSymGetAt, out);
}

SnvResult PluginListSetAt(ValueContext *ctx, ScriptValue *list, int32_t n, const ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    // Only the lower bound is tested; what happens past the end is left to the list's own setAt.
    if (n < 1) return SNV_E_RANGE;
    ScriptValue args[2] = {IntegerValue(n), *value};
    return SendListMessage(ctx, list, kSymSetAt, args, 2, nullptr);
}

// For a count of 3, the indexes 1 to 3 pass and 0 and 4 answer SNV_E_RANGE. A count of -1, from an
// answer that was not an integer, lets no index pass.
SnvResult PluginCheckListIndex(ValueContext *ctx, ScriptValue *list, int32_t n) {
    int32_t count = -1;
    SnvResult r = ServiceListCount(ctx, list, &count);
    if (r != SNV_OK) return r;
    return n >= 1 && n <= count ? SNV_OK : SNV_E_RANGE;
}

// As with ServiceNewList, a failed allocation gives void and SNV_OK.
SnvResult PluginNewPropList(ValueContext *ctx, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    KvlHandle h = NewPropListHandle(ctx);
    *out = h != nullptr ? ObjectValue(h) : VoidValue();
    return SNV_OK;
}

SnvResult PluginPropListAddProp(ValueContext *ctx, ScriptValue *list, SymbolId prop, const ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    const ScriptValue args[2] = {SymbolValue(prop), *value};
    return SendListMessage(ctx, list, kMsgAddProp, args, 2, nullptr);
}

SnvResult PluginPropListSetProp(ValueContext *ctx, ScriptValue *list, SymbolId prop, const ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    const ScriptValue args[2] = {SymbolValue(prop), *value};
    return SendListMessage(ctx, list, kMsgSetProp, args, 2, nullptr);
}

// What a missing property means is left to the message. *out is written only on success, and its
// object is then held as a root until PluginReleaseValue.
SnvResult PluginPropListGetProp(ValueContext *ctx, ScriptValue *list, SymbolId prop, ScriptValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    const ScriptValue key = SymbolValue(prop);
    ScriptValue result = VoidValue();
    SnvResult r = SendListMessage(ctx, list, kMsgGetProp, &key, 1, &result);
    if (r != SNV_OK) return r;
    *out = result;
    MakeValueRoot(ctx, out);
    return SNV_OK;
}

SnvResult PluginPropListGetPropAt(ValueContext *ctx, ScriptValue *list, int32_t n, ScriptValue *out) {
    return GetCheckedByIndex(ctx, list, n, kMsgGetPropAt, out);
}

// ---- quads ---------------------------------------------------------------------------------

namespace {

// Element n of a list through its getAt; the caller releases what it gets.
SnvResult ElementAt(ValueContext *ctx, ScriptValue *list, int32_t n, ScriptValue *out) {
    // *out is made void before the message is sent, so that the caller can release it on failure
    // too.
    ScriptValue index = IntegerValue(n);
    *out = VoidValue();
    return SendListMessage(ctx, list, kSymGetAt, &index, 1, out);
}

// Reads elements 1 and 2 as floats. Both must convert before *x or *y is written, so the caller
// never gets half a pair.
SnvResult ValueToFloatPair(ValueContext *ctx, ScriptValue *pair, double *x, double *y) {
    double xy[2] = {0, 0};
    for (int32_t k = 0; k < 2; ++k) {
        ScriptValue e = VoidValue();
        SnvResult r = ElementAt(ctx, pair, k + 1, &e);
        if (r == SNV_OK) r = ServiceValueToFloat(ctx, &e, &xy[k]);
        // Comes before the test of r, so the element is released whether or not it converted.
        ReleaseValue(ctx, e);
        if (r != SNV_OK) return r;
    }
    *x = xy[0];
    *y = xy[1];
    return SNV_OK;
}

// A two-element list of float values made a point.
SnvResult FloatPairToPoint(ValueContext *ctx, double x, double y, ScriptValue *out) {
    ScriptValue pair = VoidValue();
    ServiceNewList(ctx, &pair);
    // ServiceNewList answers SNV_OK even when it fails, so the type is what tells.
    if (pair.type != kValueObject) return SNV_E_OUT_OF_MEMORY;
    SnvResult r = SNV_OK;
    for (double c : {x, y}) {
        ScriptValue f = VoidValue();
        MakeFloatValue(ctx, c, &f);
        r = f.type == kValueFloat || f.type == kValueBoxedFloat ? ServiceListAppend(ctx, &pair, &f)
                                                                : SNV_E_OUT_OF_MEMORY;
        // Drops the reference made in this round, also when the append failed; only then does the
        // loop end.
        ReleaseValue(ctx, f);
        if (r != SNV_OK) break;
    }
    // The pair is changed in place, so the same variable serves as the finished point and its
    // reference passes to *out.
    if (r == SNV_OK && !ListToPoint(ctx, &pair)) r = SNV_E_OUT_OF_MEMORY;
    if (r != SNV_OK) {
        ReleaseValue(ctx, pair);
        return r;
    }
    *out = pair;
    return SNV_OK;
}

} // namespace

// Expects a list whose first four elements each answer getAt with two numbers; later elements are
// ignored. The corners collect in a local record, so a bad third corner leaves *out untouched.
SnvResult ServiceValueToQuad(ValueContext *ctx, ScriptValue *list, QuadRecord *out) {
    if (list == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    QuadRecord quad{};
    for (int32_t i = 0; i < 4; ++i) {
        ScriptValue pair = VoidValue();
        SnvResult r = ElementAt(ctx, list, i + 1, &pair);
        if (r == SNV_OK) r = ValueToFloatPair(ctx, &pair, &quad.p[i].x, &quad.p[i].y);
        ReleaseValue(ctx, pair);
        if (r != SNV_OK) return r;
    }
    *out = quad;
    return SNV_OK;
}

// Builds a list of four points, with p[0] as element 1. *out is written only when all four are in.
SnvResult ServiceQuadToValue(ValueContext *ctx, const QuadRecord *quad, ScriptValue *out) {
    if (quad == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    ScriptValue list = VoidValue();
    ServiceNewList(ctx, &list);
    if (list.type != kValueObject) return SNV_E_OUT_OF_MEMORY;
    for (const auto &corner : quad->p) {
        ScriptValue point = VoidValue();
        SnvResult r = FloatPairToPoint(ctx, corner.x, corner.y, &point);
        if (r == SNV_OK) r = ServiceListAppend(ctx, &list, &point);
        // The local reference to the point goes in either case; on failure the half-filled list is
        // released as well.
        ReleaseValue(ctx, point);
        if (r != SNV_OK) {
            ReleaseValue(ctx, list);
            return r;
        }
    }
    *out = list;
    return SNV_OK;
}

// ---- property and plug-in object references --------------------------------------------

namespace {

// Hands out the interface inside a value with a reference added, which the caller must release.
// The held function supplies the type test, and notOne is the code for a value of another kind.
SnvResult HeldReference(const ScriptValue *value, SnvUnknown **out, int (*held)(const ScriptValue *, SnvUnknown **),
                        SnvResult notOne) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    SnvUnknown *iface = nullptr;
    if (!held(value, &iface) || iface == nullptr) return notOne;
    iface->methods->addRef(iface);
    *out = iface;
    return SNV_OK;
}

// The value gets a reference of its own, taken before the maker runs; the caller keeps the one it
// had.
SnvResult WrapReference(ValueContext *ctx, SnvUnknown *iface, ScriptValue *out,
                        KvlHandle (*make)(ValueContext *, SnvUnknown *, ScriptValue *)) {
    if (out == nullptr || iface == nullptr) return SNV_E_BAD_ARGUMENT;
    iface->methods->addRef(iface);
    // The maker releases the reference it was given when it fails.
    if (make(ctx, iface, out) == nullptr) {
        *out = VoidValue();
        return SNV_E_OUT_OF_MEMORY;
    }
    return SNV_OK;
}

} // namespace

SnvResult PluginValueToAssetPropRef(const ScriptValue *value, SnvUnknown **out) {
    return HeldReference(value, out, AssetPropRefInterface, SNV_E_PROPREF_EXPECTED);
}
SnvResult PluginMakeAssetPropRef(ValueContext *ctx, SnvUnknown *iface, ScriptValue *out) {
    return WrapReference(ctx, iface, out, MakeAssetPropRefValue);
}
SnvResult PluginValueToObjectRef(const ScriptValue *value, SnvUnknown **out) {
    return HeldReference(value, out, PluginObjectRefInterface, SNV_E_OBJECTREF_EXPECTED);
}
SnvResult PluginMakeObjectRef(ValueContext *ctx, SnvUnknown *iface, ScriptValue *out) {
    return WrapReference(ctx, iface, out, MakePluginObjectRefValue);
}
int PluginIsObjectRef(const ScriptValue *value) { return IsPluginObjectRef(value); }

// ---- handlers and globals for plug-ins -----------------------------------------------------

SnvResult PluginCallHandler(ValueContext *ctx, SymbolId symbol, int32_t argc, const ScriptValue *args,
                            ScriptValue *out) {
    // The null test for args applies only when there are arguments, so a call without them may
    // pass null.
    if (ctx == nullptr || argc < 0 || (argc > 0 && args == nullptr)) return SNV_E_BAD_ARGUMENT;
    auto *context = reinterpret_cast<ExecContext *>(ctx);
    // Bit 31 is cleared, so an id that carries a flag there still names the same symbol.
    symbol = static_cast<SymbolId>(static_cast<uint32_t>(symbol) & 0x7FFFFFFFu);
    // The stack height marks what belongs to this call: everything above it is popped before
    // returning, on success or failure.
    const int32_t stackBefore = ctx->stackTop;
    const int32_t savedState = ctx->state;
    const int32_t savedError = ctx->errorNumber;
    // The arguments and the count word, as a compiled call leaves them.
    bool pushed = true;
    // Each push sends the accumulator to the stack and puts the next argument in its place. For
    // two arguments the stack ends as old accumulator, first, second, once the push after the loop
    // has made room for the count word.
    for (int32_t i = 0; i < argc && pushed; ++i) {
        pushed = PushAccumulator(ctx) != nullptr;
        if (pushed) {
            ctx->accumulator = args[i];
            // The stack needs references of its own, because unwinding it releases them while the
            // caller still owns its arguments.
            RetainValue(ctx, &ctx->accumulator);
        }
    }
    if (pushed) pushed = PushAccumulator(ctx) != nullptr;
    if (!pushed) {
        while (ctx->stackTop > stackBefore) PopAccumulator(ctx);
        return SNV_E_OUT_OF_MEMORY;
    }
    // Bit 31 tells the callee that a result is wanted: two arguments with an out pointer give
    // 0x80000002, without one 2.
    ctx->accumulator =
        IntegerValue(static_cast<int32_t>(static_cast<uint32_t>(argc) | (out != nullptr ? 0x80000000u : 0u)));
    // Cleared so that a number found after the call can only come from it; the old one is put back
    // at the end.
    ctx->errorNumber = 0;
    int32_t ran = g_engine.callHandler != nullptr ? g_engine.callHandler(context, symbol) : 0;
    SnvResult r = SNV_OK;
    // The stack height separates two cases with the same error number: arguments still in place
    // mean this handler was not found, while a missing handler deeper inside the call comes out as
    // SNV_E_BAD_ARGUMENT.
    if (ctx->errorNumber == kRuntimeErrorHandlerNotDefined && ctx->stackTop > stackBefore) {
        r = SNV_E_HANDLER_NOT_FOUND; // nothing took the call: its arguments are still there
    } else if (!ran || ctx->errorNumber != 0 || ctx->state == kStateError) {
        r = SNV_E_BAD_ARGUMENT;
    } else if (out != nullptr) {
        *out = ctx->accumulator;
        // The result's reference has moved to *out. The accumulator is emptied so that the pop,
        // which brings back the old accumulator, cannot release it.
        ctx->accumulator = NullValue();
        PopAccumulator(ctx);
        MakeValueRoot(ctx, out);
    }
    while (ctx->stackTop > stackBefore) PopAccumulator(ctx);
    // Any error value from the call is dropped, and the number and state return to what they were,
    // so the script that was running sees no trace of a failed call.
    ReleaseAndClearValue(ctx, &ctx->errorValue);
    ctx->errorNumber = savedError;
    ctx->state = savedState;
    return r;
}

// An unknown global, or an engine without a table, gives void and SNV_OK; a plug-in cannot tell
// these from a global that holds void.
SnvResult PluginGetGlobal(ValueContext *ctx, SymbolId symbol, ScriptValue *out) {
    if (ctx == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    KvlHandle globals = EngineGlobals(Exec(ctx));
    ScriptValue *slot = globals != nullptr ? IdHashFind(globals, symbol) : nullptr;
    *out = slot != nullptr ? *slot : VoidValue();
    // *out was a plain copy of the slot until here. Retaining gives it a reference of its own, so
    // a later change to the global cannot free what the plug-in holds.
    RetainValue(ctx, out);
    MakeValueRoot(ctx, out);
    return SNV_OK;
}

SnvResult PluginSetGlobal(ValueContext *ctx, SymbolId symbol, const ScriptValue *value) {
    if (ctx == nullptr || value == nullptr) return SNV_E_BAD_ARGUMENT;
    auto *context = reinterpret_cast<ExecContext *>(ctx);
    KvlHandle globals = EngineGlobals(context);
    // Either the table or the setter may be missing, and both answer SNV_E_NO_MOVIE; reading a
    // global in that state gives void instead.
    if (globals == nullptr || g_engine.setVariable == nullptr) return SNV_E_NO_MOVIE;
    return g_engine.setVariable(context, globals, symbol, value) == 1 ? SNV_OK : SNV_E_OUT_OF_MEMORY;
}

void SetValueServiceEngineHooks(const ValueServiceEngineHooks *hooks) {
    // Replaces the whole set at once: a hook left null in the new set does not keep its earlier
    // function.
    g_engine = hooks != nullptr ? *hooks : ValueServiceEngineHooks{};
}
