/* Expanded by the preprocessor into the linker's version script: the ordinal
   exports and the host calls are global, everything else stays local. */
#define SNV_ORDINAL_NAME(ordinal, name, ret, args) name;
#define SNV_HOST_CALL_NAME(ret, name, args)        name;
#include "snvapi_ordinals.h"
SNVAPI_8 {
global:
    SNV_HOST_CALLS(SNV_HOST_CALL_NAME)
    SNV_ORDINALS(SNV_ORDINAL_NAME)
local:
    *;
};
