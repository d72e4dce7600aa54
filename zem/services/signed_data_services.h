// The package signature checks offered to Annexes that read packages
// themselves: the same digest, certificate fields and signer check that
// the engine's own package check uses, over the Annex's stream and handles.
#pragma once

#include "snvapi_annex.h"

extern const SnvSignedDataMethods kSignedDataTable;
