#include "zem/services/vector_services.h"

#include "parlo/values/value_services.h"
#include "parlo/values/vector.h"
#include "zem/component/zem_objects.h"
#include "zem/services/value_interfaces.h"

static_assert(sizeof(SnvVectorRecord) == 4 * sizeof(float), "a vector record is its four coordinates");

namespace {

const ScriptValue *V(const SnvValue *v) { return reinterpret_cast<const ScriptValue *>(v); }

// A value that is not what the slot takes: the code, with the value kept as
// the context's error value for a caller that raises it, and no error left
// pending.
SnvResult Refuse(SnvResult code, const SnvValue *value) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return code;
    ScriptErrorGuard guard(ctx);
    return ServiceFail(ctx, code, value != nullptr ? V(value) : nullptr);
}

SnvResult ToRecord(void *, const SnvValue *value, SnvVectorRecord *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    float coords[4];
    if (!VectorValueToRecord(V(value), coords)) return Refuse(SNV_E_VECTOR_EXPECTED, value);
    *out = SnvVectorRecord{coords[0], coords[1], coords[2], coords[3]};
    return SNV_OK;
}

// Only the three coordinates the Annex gives are read; w is what every
// vector Parlo makes carries.
SnvResult MakeVector(void *, const float xyz[3], SnvValue *out) {
    if (xyz == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    ScriptErrorGuard guard(ctx);
    const float record[4] = {xyz[0], xyz[1], xyz[2], 1.0f};
    ScriptValue made = VoidValue();
    if (!MakeVectorValue(ctx, record, &made)) return SNV_E_OUT_OF_MEMORY;
    *reinterpret_cast<ScriptValue *>(out) = made;
    return SNV_OK;
}

SnvResult LockVector(void *, const SnvValue *value, float **xyz) {
    if (xyz == nullptr) return SNV_E_BAD_ARGUMENT;
    *xyz = nullptr;
    return VectorLockFloats(V(value), xyz) ? SNV_OK : Refuse(SNV_E_VECTOR_EXPECTED, value);
}

SnvResult UnlockVector(void *, const SnvValue *value, float **xyz) {
    return VectorUnlockFloats(V(value), xyz) ? SNV_OK : Refuse(SNV_E_VECTOR_EXPECTED, value);
}

SnvResult IsVector(void *, const SnvValue *value, int32_t *yes) {
    if (yes == nullptr) return SNV_E_BAD_ARGUMENT;
    *yes = IsVectorValue(V(value)) ? 1 : 0;
    return SNV_OK;
}

SnvResult TransformToBuffer(void *, const SnvValue *value, void *buffer) {
    if (buffer == nullptr) return SNV_E_BAD_ARGUMENT;
    return TransformValueToBuffer(V(value), buffer) ? SNV_OK : Refuse(SNV_E_MATRIX_EXPECTED, value);
}

// The engine makes no transforms of its own: the value is void, and that is
// the whole answer.
SnvResult MakeTransform(void *, SnvValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *reinterpret_cast<ScriptValue *>(out) = VoidValue();
    return SNV_OK;
}

// A transform's data is its Annex's: there is nothing here to lock.
SnvResult LockTransform(void *, const SnvValue *, void **out) {
    if (out != nullptr) *out = nullptr;
    return SNV_E_MATRIX_EXPECTED;
}
SnvResult UnlockTransform(void *, const SnvValue *) { return SNV_E_MATRIX_EXPECTED; }

SnvResult IsTransform(void *, const SnvValue *value, int32_t *yes) {
    if (yes == nullptr) return SNV_E_BAD_ARGUMENT;
    *yes = IsTransformValue(V(value)) ? 1 : 0;
    return SNV_OK;
}

} // namespace

const SnvVectorServicesMethods kVectorServicesTable = {
    SharedQueryInterface, SharedAddRef,    SharedRelease, ToRecord,          MakeVector,
    LockVector,           UnlockVector,    IsVector,      TransformToBuffer, MakeTransform,
    LockTransform,        UnlockTransform, IsTransform,
};
