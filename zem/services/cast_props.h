// The cast property table Annexes read and set through a cast object
// (slots 3 and 4), with its handler; the object handed to the handler is
// the cast object's ZemCastRef. A read-only property answers
// SNV_E_PROPERTY_READ_ONLY after the value was converted to an integer, an
// unknown one SNV_E_PROPERTY_NOT_HERE, a reference whose cast is gone
// SNV_E_NO_CAST.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"

#include "snvapi_annex.h"

struct ZemCastRef;

SnvResult CastPropertyHandler(SymbolId symbol, int32_t isSet, SnvValue *value, void *castRef);

SnvResult RegisterCastPropertyTable(void);
void FreeCastPropertyTable(void);
KvlHandle CastPropertyTable(void);

// The handler through the table, registered on first use.
SnvResult CastPropertyGet(const ZemCastRef *cast, SnvSymbol property, SnvValue *value);
SnvResult CastPropertySet(const ZemCastRef *cast, SnvSymbol property, SnvValue *value);
