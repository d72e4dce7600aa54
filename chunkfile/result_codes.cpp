// Result-code mappings between the component layer and the container.
#include "chunkfile/result_codes.h"

#include "chunkfile/decompressors.h"
#include "core/base/component_codes.h"

namespace {

struct MapRow {
    uint32_t zem;
    int32_t result;
};

// The rows given as bare numbers are codes that only this mapping knows: the
// component layer answers none of them itself.
constexpr MapRow kStreamRows[] = {
    {kZemBadArgument, -50},    {kZemOutOfMemory, -108},    {kZemInUse, 504},      {kZemNoInterface, 505},
    {kZemNotImplemented, 506}, {kZemFileNotFound, -43},    {kZemNoMovie, 507},    {kZemNoResource, 508},
    {0x80040009u, 509},        {0x8004000Au, 510},         {kZemNotOpen, -38},    {kZemAlreadyOpen, -49},
    {kZemIoError, -36},        {kZemEndOfData, -39},       {kZemPermission, -54}, {kZemWrongAccess, -36},
    {0x80040384u, -59},        {kZemCopyWriteFailed, -48}, {0x80040387u, -34},    {kZemFileBusy, -47},
    {0x80040389u, -37},        {0x800412D0u, -45},         {kZemPending, 502},    {kZemPackageUnreadable, 503},
    {0x800412E4u, 511},
};

int32_t Low16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFFu)); }

constexpr uint32_t kRingSlots = 16;
constexpr uint32_t kRingSpan = 512;
constexpr int32_t kRingBase = 10000;
constexpr uint32_t kForgotten = 0x800403EFu;

uint32_t gRing[kRingSlots];
uint32_t gCounter = 0; // codes handed out so far

} // namespace

int32_t MapStreamResult(uint32_t zem) {
    if (zem == 0) return 0;
    for (const MapRow &r : kStreamRows)
        if (r.zem == zem) return r.result;
    return Low16(zem);
}

int32_t ZemResultToChunkError(uint32_t zem) {
    if (zem == 0) return 0;
    if (zem == kZemWriteBeyondRoom) return kChunkSizeMismatch;
    if (zem == kZemEndOfData) return kChunkNothingLeft;
    if (zem < 0x10000u) return Low16(zem);
    uint32_t n = gCounter++;
    gRing[n % kRingSlots] = zem;
    return kRingBase + static_cast<int32_t>(n % kRingSpan);
}

uint32_t ZemResultOfChunkError(int32_t code) {
    if (code == 0) return 0;
    if (code == kChunkNothingLeft) return kZemEndOfData;
    if (code < kRingBase || code >= kRingBase + static_cast<int32_t>(kRingSpan)) return static_cast<uint32_t>(code);
    // The code names the k-th handout modulo 512; find the most recent
    // handout with that residue and check that it is still in the ring.
    uint32_t residue = static_cast<uint32_t>(code - kRingBase);
    if (gCounter == 0) return kForgotten;
    uint32_t last = gCounter - 1;
    uint32_t back = (last % kRingSpan + kRingSpan - residue) % kRingSpan;
    if (back > last || back >= kRingSlots) return kForgotten;
    return gRing[(last - back) % kRingSlots];
}

void ResetChunkErrorRing(void) {
    gCounter = 0;
    for (uint32_t &v : gRing) v = 0;
}

int32_t ClampBitDepth(int32_t *depth) {
    if (depth == nullptr) return 0;
    if (*depth < 8) {
        *depth = 8;
        return 0;
    }
    if (*depth > 32) *depth = 32;
    return 1;
}

int32_t WinSystemPaletteId(void) { return -102; }
int32_t ConstOne(void) { return 1; }
