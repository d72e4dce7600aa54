// Decodes arbitrary bytes as the attribute set a signed message carries,
// then changes it as a signer does: a value added under a type taken from
// the input, the set encoded again, read back, and the type deleted. A set
// read from DER answers those bytes unchanged; an encoded set reads back
// and encodes to the same bytes; the value added is found whole. Nothing
// may crash, read out of bounds or leak, and every failure must be one of
// the codes these operations answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "pki/certificate.h"
#include "pki/errors.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "pki_attributes_fuzz: check failed at line %d\n", line);
    std::abort();
}

bool Known(int32_t rc, std::initializer_list<int32_t> codes) {
    if (rc == 0) return true;
    for (int32_t c : codes)
        if (rc == c) return true;
    std::fprintf(stderr, "pki_attributes_fuzz: unexpected result %d\n", rc);
    return false;
}

std::vector<uint8_t> Der(ListObject *set, int32_t *rc) {
    BerItem der{};
    *rc = AttributeSetGetDer(&der, set);
    return *rc == 0 ? std::vector<uint8_t>(der.data, der.data + der.length) : std::vector<uint8_t>{};
}

// The encoding of a changed set reads into a fresh set, and that set, made
// to encode its list again (a type added and deleted), gives the same bytes.
// A set never changed answers the bytes it was read from, which need not be
// in the encoder's order: only that they read again is checked.
void CheckReadsBack(const std::vector<uint8_t> &der, bool changed) {
    static const uint8_t kScratchType[] = {0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x01};
    ListObject *again = nullptr;
    Check(AttributeSetNew(&again) == 0);
    Check(AttributeSetFromDer(again, der.data(), der.size()) == 0);
    const Attribute *a = nullptr;
    if (changed && AttributeSetFind(&a, again, kScratchType, sizeof kScratchType) != 0) {
        const uint8_t one = 1;
        Check(AttributeSetAddValue(again, kScratchType, sizeof kScratchType, 0x02, &one, 1) == 0);
        Check(AttributeSetDelete(again, kScratchType, sizeof kScratchType) == 0);
        int32_t rc;
        Check(Der(again, &rc) == der && rc == 0);
    }
    AttributeSetDestroy(&again);
}

} // namespace

// Input: a length byte, that many bytes of type, a tag byte, a value length
// byte, the value; the rest is the set's DER.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t at = 0;
    auto take = [&](size_t n) {
        const uint8_t *p = data + at;
        at += n <= size - at ? n : size - at;
        return p;
    };
    const size_t typeLength = at < size ? data[at++] % 16 : 0;
    const uint8_t *type = take(typeLength);
    const size_t haveType = data + at - type;
    const uint32_t tag = at < size ? data[at++] : 0x0c;
    const size_t valueLength = at < size ? data[at++] % 32 : 0;
    const uint8_t *value = take(valueLength);
    const size_t haveValue = data + at - value;
    const uint8_t *der = data + at;
    const size_t derLength = size - at;

    ListObject *set = nullptr;
    Check(AttributeSetNew(&set) == 0);
    int32_t rc = AttributeSetFromDer(set, der, derLength);
    Check(Known(rc, {kPkiErrAttributes, kPkiErrMemory}));
    const bool decoded = rc == 0;
    if (decoded) {
        // Unchanged, the set answers the very bytes it was read from.
        std::vector<uint8_t> same = Der(set, &rc);
        Check(rc == 0 && same.size() == derLength && std::memcmp(same.data(), der, derLength) == 0);
    }

    const Attribute *before = nullptr;
    const bool had = AttributeSetFind(&before, set, type, haveType) == 0;
    const uint32_t valuesBefore = had ? before->valueCount : 0;
    rc = AttributeSetAddValue(set, type, haveType, tag, value, haveValue);
    bool changed = rc == 0;
    Check(Known(rc, {kPkiErrValueLength, kPkiErrStringType, kPkiErrMemory}));
    Check(haveValue != 0 || rc == kPkiErrValueLength);
    if (rc == 0) {
        const Attribute *a = nullptr;
        Check(AttributeSetFind(&a, set, type, haveType) == 0 && a->valueCount == valuesBefore + 1);
        const AttributeValue &added = a->values[a->valueCount - 1];
        Check(added.length >= haveValue + 2 && added.der[0] == tag);
        Check(std::memcmp(added.der + added.length - haveValue, value, haveValue) == 0);
        if (valuesBefore == 0) {
            uint32_t gotTag = 0, gotLength = 0;
            const uint8_t *got = nullptr;
            Check(AttributeSetSingleValue(&gotTag, &got, &gotLength, set, type, haveType) == 0);
            Check(gotTag == tag && gotLength == haveValue && std::memcmp(got, value, haveValue) == 0);
        }
    }

    // A failed read leaves a set with neither DER nor a list until a value
    // is added; a type of odd bytes is the encoder's to refuse, never to
    // crash on.
    std::vector<uint8_t> encoded = Der(set, &rc);
    Check(Known(rc, {kPkiErrAttributes, kPkiErrMemory, kPkiErrValueLength, kPkiErrData}));
    if (rc == 0) CheckReadsBack(encoded, changed);

    rc = AttributeSetDelete(set, type, haveType);
    Check(Known(rc, {kPkiErrNotFound}));
    changed = changed || rc == 0;
    const Attribute *gone = nullptr;
    Check(AttributeSetFind(&gone, set, type, haveType) == kPkiErrNotFound);
    encoded = Der(set, &rc);
    if (rc == 0) CheckReadsBack(encoded, changed);
    AttributeSetDestroy(&set);
    return 0;
}
