// The form tags of a compressed movie container, which the movie container
// and the compressed reader both name.
#pragma once

#include <cstdint>

#include "chunkfile/container.h"

enum : uint32_t {
    kTagSNCF = FourCC('S', 'N', 'C', 'F'),
    kTagQVCF = FourCC('Q', 'V', 'C', 'F'),
};
