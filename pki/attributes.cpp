// Attribute sets: the SET OF Attribute that signed messages carry, kept as
// DER and as a decoded list.
#include "pki/certificate.h"
#include "pki/glue.h"

namespace {

// Holds one set in two forms that the flags keep in step. derCurrent says that der matches the
// list; a change to the list clears it and AttributeSetGetDer then encodes again. haveList says
// that the list may be encoded: after a failed decode it is false, while a set emptied by deletion
// has it true and encodes as 31 00.
struct AttributeSetData {
    BerItem der; // owned
    bool derCurrent;
    bool haveList;
    // Entries below count own their type and values. Those from count up to capacity may hold
    // stale pointers and must not be read or freed.
    uint32_t count;
    uint32_t capacity;
    Attribute *attributes;
};

void FreeAttribute(Attribute *a) {
    for (uint32_t i = 0; i < a->valueCount; ++i) PkiFreeZeroed(const_cast<uint8_t *>(a->values[i].der));
    PkiFreeZeroed(a->values);
    PkiFreeZeroed(const_cast<uint8_t *>(a->type));
    *a = Attribute{};
}

// Resets the pointer and both counts as well, so a later clean-up or addition starts from an empty
// list and not from freed memory.
void FreeList(AttributeSetData *d) {
    for (uint32_t i = 0; i < d->count; ++i) FreeAttribute(&d->attributes[i]);
    PkiFreeZeroed(d->attributes);
    d->attributes = nullptr;
    d->count = d->capacity = 0;
}

// Leaves der pointing at the released block. A caller that goes on using the data must overwrite
// it, as AttributeSetFromDer does, or the next clean-up would free it twice.
void AttributeSetCleanUp(void *data) {
    auto *d = static_cast<AttributeSetData *>(data);
    FreeList(d);
    PkiFreeZeroed(const_cast<uint8_t *>(d->der.data));
}

// The check is given the same clean-up function that AttributeSetNew hands to ListObjectNew, so
// the two must be changed together.
AttributeSetData *Data(ListObject *set) {
    return ListObjectCheck(set, AttributeSetCleanUp) == 0 ? static_cast<AttributeSetData *>(set->data) : nullptr;
}

// An empty input still asks for one byte, so a null answer means out of memory and nothing else.
uint8_t *Copy(const uint8_t *p, size_t n) {
    auto *c = static_cast<uint8_t *>(PkiAlloc(n != 0 ? n : 1));
    if (c != nullptr) PkiMemCopy(c, p, n);
    return c;
}

// The answer points into the array: it dies when the array grows, and AttributeSetDelete shifts
// the later entries under it.
Attribute *Find(AttributeSetData *d, const uint8_t *type, size_t length) {
    for (uint32_t i = 0; i < d->count; ++i)
        if (d->attributes[i].typeLength == length && PkiMemCompare(d->attributes[i].type, type, length) == 0)
            return &d->attributes[i];
    return nullptr;
}

// Appends a value's whole DER to an attribute (the type is added first when missing).
int32_t AddValueDer(AttributeSetData *d, const uint8_t *type, size_t typeLength, const uint8_t *der, size_t length) {
    // A type already in the list gets the value added to its entry, so input that repeats a type
    // is merged into one attribute.
    Attribute *a = Find(d, type, typeLength);
    if (a == nullptr) {
        // The array grows by eight entries: the ninth type takes it from 8 to 16 and moves it.
        if (d->count == d->capacity) {
            uint32_t capacity = d->capacity + 8;
            auto *grown = static_cast<Attribute *>(PkiAlloc(capacity * sizeof(Attribute)));
            if (grown == nullptr) return kPkiErrMemory;
            PkiMemCopy(grown, d->attributes, d->count * sizeof(Attribute));
            PkiFreeZeroed(d->attributes);
            d->attributes = grown;
            d->capacity = capacity;
        }
        uint8_t *t = Copy(type, typeLength);
        if (t == nullptr) return kPkiErrMemory;
        // The entry is counted once its type has been copied, so a failed allocation above leaves
        // no half-built entry.
        a = &d->attributes[d->count++];
        *a = Attribute{t, static_cast<uint32_t>(typeLength), 0, nullptr};
    }
    // Both new blocks are obtained before the entry is touched, so running out of memory leaves
    // its earlier values as they were.
    auto *values = static_cast<AttributeValue *>(PkiAlloc((a->valueCount + 1) * sizeof(AttributeValue)));
    uint8_t *copy = Copy(der, length);
    if (values == nullptr || copy == nullptr) {
        PkiFree(values);
        PkiFree(copy);
        return kPkiErrMemory;
    }
    PkiMemCopy(values, a->values, a->valueCount * sizeof(AttributeValue));
    // Just the old array is released; the encodings it pointed to now belong to the new one.
    PkiFreeZeroed(a->values);
    a->values = values;
    a->values[a->valueCount++] = AttributeValue{copy, static_cast<uint32_t>(length), 0};
    return 0;
}

// Attributes ::= SET OF Attribute; Attribute ::= SEQUENCE { type, values SET OF ANY }
const BerRow kAttributesTemplate[] = {
    {0x31, nullptr, nullptr, 0},
    {0x30 | kBerRepeated | kBerWhole, nullptr, nullptr, 1},
    {kBerTagEnd, nullptr, nullptr, 0},
};
// A value is stored with its own header and the row's tag is kBerTagAny, so the encoder adds none.
int32_t WriteValue(BerSink *out, const void *slot, uint32_t member) {
    auto *a = static_cast<const Attribute *>(slot);
    if (member >= a->valueCount) return kBerNoMember;
    return out->append(out, a->values[member].der, a->values[member].length);
}

// Slot 2 differs by direction: decoding fills a BerItem with the values' joined encodings,
// encoding reads the Attribute itself through WriteValue.
const BerRow kAttributeTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x06, BerDecodeOid, BerEncodeOid, 1},
    {0x31, nullptr, nullptr, 0},
    {kBerTagAny | kBerRepeated, nullptr, WriteValue, 2}, // decoded: all values together
    {kBerTagEnd, nullptr, nullptr, 0},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// Splits the set in two steps: the outer template gives the members as one run of bytes, then each
// is measured and decoded alone. On failure the entries added so far stay in the list, and the
// caller frees them.
int32_t DecodeList(AttributeSetData *d, const uint8_t *der, size_t length) {
    BerItem all{};
    void *slots[] = {nullptr, &all};
    if (BerDecode(kAttributesTemplate, slots, der, length) != 0) return kPkiErrAttributes;
    for (size_t pos = 0; pos < all.length;) {
        BerHeader h;
        BerItem type{}, values{};
        void *fields[] = {nullptr, &type, &values};
        if (BerReadHeader(all.data + pos, all.length - pos, &h) != 0 ||
            BerDecode(kAttributeTemplate, fields, all.data + pos, h.totalLength) != 0)
            return kPkiErrAttributes;
        for (size_t at = 0; at < values.length;) {
            BerHeader v;
            // The set is DER: a value of indefinite length is not, and an
            // end-of-contents marker is no value at all. Kept, either made
            // an encoding of the set that did not read back.
            if (BerReadHeader(values.data + at, values.length - at, &v) != 0 || values.data[at] == 0 || v.indefinite)
                return kPkiErrAttributes;
            if (int32_t rc = AddValueDer(d, type.data, type.length, values.data + at, v.totalLength)) return rc;
            at += v.totalLength;
        }
        pos += h.totalLength;
    }
    return 0;
}

// Writes the contents without the SEQUENCE header, because the row in AttributeSetGetDer puts that
// header on; a whole encoding here would be wrapped twice.
int32_t WriteAttribute(BerSink *out, const void *slot, uint32_t member) {
    auto *d = static_cast<const AttributeSetData *>(slot);
    if (member >= d->count) return kBerNoMember;
    const Attribute &a = d->attributes[member];
    BerItem type{a.type, a.typeLength};
    void *fields[] = {nullptr, &type, const_cast<Attribute *>(&a)};
    return BerEncodeContents(kAttributeTemplate, fields, out);
}

} // namespace

int32_t AttributeSetNew(ListObject **out) { return ListObjectNew(out, AttributeSetCleanUp, sizeof(AttributeSetData)); }

int32_t AttributeSetFromDer(ListObject *set, const uint8_t *der, size_t length) {
    AttributeSetData *d = Data(set);
    if (d == nullptr) return kPkiErrObject;
    // The old state goes before the input is read, so der must not point into this set's own
    // encoding. After a failure the set is empty, not restored.
    AttributeSetCleanUp(d);
    *d = AttributeSetData{};
    if (int32_t rc = DecodeList(d, der, length)) {
        FreeList(d);
        return rc;
    }
    d->der = BerItem{Copy(der, length), length};
    if (d->der.data == nullptr) {
        FreeList(d);
        return kPkiErrMemory;
    }
    d->derCurrent = d->haveList = true;
    return 0;
}

// The attribute found still belongs to the set, and out is left alone on failure.
int32_t AttributeSetFind(const Attribute **out, ListObject *set, const uint8_t *type, size_t typeLength) {
    AttributeSetData *d = Data(set);
    if (d == nullptr) return kPkiErrObject;
    const Attribute *a = Find(d, type, typeLength);
    if (a == nullptr) return kPkiErrNotFound;
    *out = a;
    return 0;
}

int32_t AttributeSetDelete(ListObject *set, const uint8_t *type, size_t typeLength) {
    AttributeSetData *d = Data(set);
    if (d == nullptr) return kPkiErrObject;
    Attribute *a = Find(d, type, typeLength);
    if (a == nullptr) return kPkiErrNotFound;
    FreeAttribute(a);
    uint32_t index = static_cast<uint32_t>(a - d->attributes);
    // Closes the gap over the released entry: deleting index 1 of 4 moves 2 entries down. The
    // regions overlap, hence a move and not a copy.
    PkiMemMove(a, a + 1, (d->count - index - 1) * sizeof(Attribute));
    --d->count;
    d->derCurrent = false;
    d->haveList = true;
    return 0;
}

int32_t AttributeSetAddValue(ListObject *set, const uint8_t *type, size_t typeLength, uint32_t tag,
                             const uint8_t *value, size_t valueLength) {
    AttributeSetData *d = Data(set);
    if (d == nullptr) return kPkiErrObject;
    if (valueLength == 0) return kPkiErrValueLength;
    // Tag 0 is the end-of-contents marker, never a value's.
    if (tag == 0 || tag > 0xFF || (tag & 0x1F) == 0x1F) return kPkiErrStringType;
    // One identifier octet and at most three length octets fit in four. Tag 0x13 with 200 bytes of
    // value gives 13 81 C8 and an encoding of 203 bytes.
    uint8_t head[4];
    size_t headLength;
    const uint8_t id = static_cast<uint8_t>(tag);
    if (BerWriteHeader(head, sizeof head, &headLength, &id, 1, valueLength, nullptr) != 0) return kPkiErrValueLength;
    auto *der = static_cast<uint8_t *>(PkiAlloc(headLength + valueLength));
    if (der == nullptr) return kPkiErrMemory;
    PkiMemCopy(der, head, headLength);
    PkiMemCopy(der + headLength, value, valueLength);
    int32_t rc = AddValueDer(d, type, typeLength, der, headLength + valueLength);
    PkiFreeZeroed(der);
    if (rc != 0) return rc;
    d->derCurrent = false;
    d->haveList = true;
    return 0;
}

// Fails unless the attribute has exactly one value. The value returned is its contents without the
// header and points into the set.
int32_t AttributeSetSingleValue(uint32_t *tag, const uint8_t **value, uint32_t *valueLength, ListObject *set,
                                const uint8_t *type, size_t typeLength) {
    const Attribute *a;
    if (int32_t rc = AttributeSetFind(&a, set, type, typeLength)) return rc;
    if (a->valueCount != 1) return kPkiErrAttributes;
    BerHeader h;
    if (BerReadHeader(a->values[0].der, a->values[0].length, &h) != 0) return kPkiErrAttributes;
    *tag = a->values[0].der[0];
    *value = h.contents;
    *valueLength = static_cast<uint32_t>(h.contentsLength);
    return 0;
}

int32_t AttributeSetGetDer(BerItem *out, ListObject *set) {
    AttributeSetData *d = Data(set);
    if (d == nullptr) return kPkiErrObject;
    if (!d->derCurrent) {
        if (!d->haveList) return kPkiErrAttributes;
        const BerRow rows[] = {
            {0x31, nullptr, nullptr, 0},
            {0x30 | kBerRepeated, nullptr, WriteAttribute, 1},
            {kBerTagEnd, nullptr, nullptr, 0},
        };
        void *slots[] = {nullptr, d};
        // The old encoding is replaced only on success, so a failed attempt leaves derCurrent
        // false and the next call tries again. The caller gets a view that the set still owns.
        if (int32_t rc = BerEncodeReplacing(&d->der, rows, slots)) return MapToolkitError(rc);
        d->derCurrent = true;
    }
    *out = d->der;
    return 0;
}

void AttributeSetDestroy(ListObject **set) { ListObjectDestroy(set); }
