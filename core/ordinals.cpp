// The ordinal lookup, expanded from the ordinal table.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/base/context.h"

#include "snvapi.h"

namespace {

// Turns an ordinal into its function's address: SNV_ORDINALS is expanded once into pairs for the
// lookup to scan and once into bare numbers, which the compiler checks for duplicates.
struct OrdinalEntry {
    uint32_t ordinal;
    void *proc;
};

#define SNV_ORDINAL_ENTRY(ordinal, name, ret, args) {ordinal, reinterpret_cast<void *>(&name)},
const OrdinalEntry kOrdinals[] = {SNV_ORDINALS(SNV_ORDINAL_ENTRY)};
#undef SNV_ORDINAL_ENTRY

// The numbers are kept apart because reinterpret_cast cannot appear in a constant expression, so
// kOrdinals itself could not be checked at compile time.
#define SNV_ORDINAL_NUMBER(ordinal, name, ret, args) ordinal,
constexpr uint32_t kOrdinalNumbers[] = {SNV_ORDINALS(SNV_ORDINAL_NUMBER)};
#undef SNV_ORDINAL_NUMBER

constexpr bool OrdinalsUnique() {
    constexpr size_t n = sizeof kOrdinalNumbers / sizeof kOrdinalNumbers[0];
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (kOrdinalNumbers[i] == kOrdinalNumbers[j]) return false;
    return true;
}
static_assert(OrdinalsUnique(), "every ordinal appears once in the table");

} // namespace

// An ordinal outside the table gives null.
extern "C" void *SnvProcByOrdinal(uint32_t ordinal) {
    for (const OrdinalEntry &e : kOrdinals)
        if (e.ordinal == ordinal) return e.proc;
    return nullptr;
}
