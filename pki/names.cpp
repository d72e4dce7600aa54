// Distinguished names: the name object, its attribute list checked against
// the attribute table, and name comparison.
#include "pki/certificate.h"
#include "pki/glue.h"

namespace {

// Name ::= SEQUENCE OF RelativeDistinguishedName
// RelativeDistinguishedName ::= SET OF AttributeTypeAndValue
// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }
const BerRow kNameTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x31 | kBerRepeated, nullptr, nullptr, 0},
    {0x30 | kBerRepeated, nullptr, nullptr, 0},
    {0x06, BerDecodeOid, nullptr, 0},
    {kBerTagAny, nullptr, nullptr, 0},
    {kBerTagEnd, nullptr, nullptr, 0},
    {kBerTagEnd, nullptr, nullptr, 0},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// Universal tag numbers of the three string types. In primitive form the number is also the whole
// identifier byte, so PrintableString is 19, or 0x13.
enum : uint32_t { kPrintable = 19, kT61 = 20, kIa5 = 22 };

// One row of rules for a known attribute type. PrintableString is accepted unless ia5Only is set,
// and maxLength counts only when minLength is not 0.
struct AttributeType {
    const char *label; // the short form tools print; null for types shown by their identifier
    // The encoded identifier without tag and length bytes. Shorter ones are padded with zeros, so
    // oidLength must go with it in every comparison.
    uint8_t oid[9];
    uint8_t oidLength;
    bool t61; // T61String allowed beside PrintableString
    bool ia5Only;
    uint32_t minLength; // 0: not checked
    uint32_t maxLength;
};

// Fills both oid and oidLength: X520(6) becomes the bytes 55 04 06 with length 3, which is
// 2.5.4.6.
#define X520(n) {0x55, 0x04, n}, 3
const AttributeType kAttributeTable[] = {
    {"C", X520(6), false, false, 2, 2},
    {"ST", X520(8), true, false, 1, 128},
    {"L", X520(7), true, false, 1, 128},
    {"O", X520(10), true, false, 1, 64},
    {"OU", X520(11), true, false, 1, 64},
    {"CN", X520(3), true, false, 1, 64},
    {nullptr, X520(12), true, false, 1, 64},                                                 // title
    {nullptr, X520(9), true, false, 1, 128},                                                 // streetAddress
    {nullptr, X520(17), true, false, 1, 40},                                                 // postalCode
    {nullptr, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9, false, true, 0, 0}, // emailAddress
};
#undef X520

// Lengths are compared first, so the byte comparison stays within both identifiers. Null means an
// unknown type, which is not an error: its values just escape the table's rules.
const AttributeType *FindType(const uint8_t *oid, size_t length) {
    for (const AttributeType &t : kAttributeTable)
        if (t.oidLength == length && PkiMemCompare(t.oid, oid, length) == 0) return &t;
    return nullptr;
}

bool PrintableChar(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // The loop stops at the terminating zero before comparing it, so a zero byte counts as not
    // printable.
    for (const char *p = " '()+,-./:=?"; *p != 0; ++p)
        if (c == static_cast<uint8_t>(*p)) return true;
    return false;
}

// Checks one value against the table: 261, 264 or 263.
int32_t CheckValue(const AttributeType *type, uint8_t id, const uint8_t *value, size_t length) {
    // Low bits all set announce a tag number that runs into further bytes, and 0x20 marks a
    // constructed value such as 0x30. With both refused, one identifier byte describes the value
    // fully.
    if ((id & 0x1F) == 0x1F || (id & 0x20) != 0) return kPkiErrStringType;
    uint32_t tag = id; // a single-byte primitive identifier; any class
    if (type != nullptr) {
        bool allowed = type->ia5Only ? tag == kIa5 : tag == kPrintable || (type->t61 && tag == kT61);
        if (!allowed) return kPkiErrStringType;
        // Lengths are in bytes and both limits are included: a country value of 2 bytes passes,
        // one of 3 gives kPkiErrValueLength.
        if (type->minLength != 0 && (length < type->minLength || length > type->maxLength)) return kPkiErrValueLength;
    }
    // This holds for unknown types too. The contents of the other string types are not looked at.
    if (tag == kPrintable)
        for (size_t i = 0; i < length; ++i)
            if (!PrintableChar(value[i])) return kPkiErrCharacter;
    return 0;
}

// The attribute list: a child of the name object holding the entries.
struct AttributeList {
    uint32_t count;
    // A block owned by the list object, null when count is 0. The entries borrow their type and
    // value pointers, so they are valid only as long as the name keeps its present DER.
    NameAttribute *entries;
};
// Nothing to release, since the entries are a block that the list object frees itself. The
// function is there to serve as class key.
void AttributeListCleanUp(void *) {}

// A decoded form kept with the name: key is compared by address, and form is a child object of the
// name.
struct NameForm {
    const void *key;
    ListObject *form;
};
constexpr uint32_t kMaxForms = 4;
// The record starts zeroed and is zeroed again by ListObjectClear, so a null der.data means that
// no name is set and formCount is 0.
struct NameData {
    BerItem der;
    uint32_t formCount;
    NameForm forms[kMaxForms];
};
const int kAttributeListForm = 0; // its address keys the attribute list

// The DER is an owned block and the forms are children, so ListObjectClear releases both without
// help from here.
void NameCleanUp(void *) {}

NameData &Data(ListObject *name) { return *static_cast<NameData *>(name->data); }

ListObject *FindForm(ListObject *name, const void *key) {
    NameData &d = Data(name);
    for (uint32_t i = 0; i < d.formCount; ++i)
        if (d.forms[i].key == key) return d.forms[i].form;
    return nullptr;
}

// Walks the name's DER (canonical, checked when it was set) into entries.
int32_t DecodeAttributes(ListObject *name, AttributeList **out) {
    NameData &d = Data(name);
    if (d.der.data == nullptr) return kPkiErrName;
    BerHeader outer;
    if (BerReadHeader(d.der.data, d.der.length, &outer) != 0) return kPkiErrData;
    // First pass counts, second fills.
    uint32_t count = 0;
    NameAttribute *entries = nullptr;
    ListObject *list = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t k = 0;
        for (size_t pos = 0; pos < outer.contentsLength;) {
            BerHeader rdn;
            // In pass 0 no list exists yet, so returning at once leaves nothing to release. Pass 1
            // reads the same bytes again.
            if (BerReadHeader(outer.contents + pos, outer.contentsLength - pos, &rdn) != 0) return kPkiErrData;
            // Marks the first attribute of each relative name. A country followed by a relative
            // name holding both CN and OU gives the flags 1, 1, 0.
            bool opens = true;
            for (size_t at = 0; at < rdn.contentsLength;) {
                BerHeader atv, type, value;
                if (BerReadHeader(rdn.contents + at, rdn.contentsLength - at, &atv) != 0 ||
                    BerReadHeader(atv.contents, atv.contentsLength, &type) != 0 ||
                    BerReadHeader(type.contents + type.contentsLength, atv.contentsLength - type.totalLength, &value) !=
                        0)
                    return kPkiErrData;
                // The table's rules are applied here and not in NameObjectSetDer, so a name that
                // breaks them can be set and its DER read back, while asking for its attributes
                // fails.
                if (pass == 1) {
                    const AttributeType *known = FindType(type.contents, type.contentsLength);
                    if (int32_t rc = CheckValue(known, value.identifier[0], value.contents, value.contentsLength)) {
                        ListObjectDestroy(&list);
                        return rc;
                    }
                    // Nothing is copied: a known type points into the static table, an unknown
                    // type and every value point into the name's DER.
                    entries[k] =
                        NameAttribute{known != nullptr ? known->oid : type.contents,
                                      known != nullptr ? known->oidLength : static_cast<uint32_t>(type.contentsLength),
                                      value.identifier[0],
                                      value.contents,
                                      static_cast<uint32_t>(value.contentsLength),
                                      opens ? 1u : 0u};
                }
                ++k;
                opens = false;
                at += atv.totalLength;
            }
            pos += rdn.totalLength;
        }
        if (pass == 0) {
            count = k;
            if (int32_t rc = ListObjectNew(&list, AttributeListCleanUp, sizeof(AttributeList))) return rc;
            void *block = nullptr;
            // Without attributes the block stays null, and pass 1 has nothing to fill.
            if (count != 0) {
                if (int32_t rc = ListObjectAllocBlock(&block, list, count * sizeof(NameAttribute))) {
                    ListObjectDestroy(&list);
                    return rc;
                }
            }
            entries = static_cast<NameAttribute *>(block);
        }
    }
    auto *a = static_cast<AttributeList *>(list->data);
    *a = AttributeList{count, entries};
    // The room check comes first, so a list is never attached without being recorded in forms. On
    // either failure it still has no owner, which ListObjectDestroy requires.
    if (d.formCount >= kMaxForms || ListObjectAttach(name, list) != 0) {
        ListObjectDestroy(&list);
        return kPkiErrMemory;
    }
    d.forms[d.formCount++] = NameForm{&kAttributeListForm, list};
    *out = a;
    return 0;
}

// Decodes on first use and hands out the kept list afterwards. A failed decode is not remembered,
// so the next call tries again.
int32_t Attributes(ListObject *name, AttributeList **out) {
    if (ListObjectCheck(name, NameCleanUp) != 0) return kPkiErrObject;
    if (ListObject *form = FindForm(name, &kAttributeListForm)) {
        *out = static_cast<AttributeList *>(form->data);
        return 0;
    }
    return DecodeAttributes(name, out);
}

// Folds ASCII letters only, 'a' (97) becoming 65. Spaces are not folded, so values that differ in
// spacing are different.
bool EqualIgnoringCase(const uint8_t *a, const uint8_t *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

} // namespace

int32_t NameObjectNew(ListObject **out) { return ListObjectNew(out, NameCleanUp, sizeof(NameData)); }

int32_t NameObjectSetDer(ListObject *name, const uint8_t *der, size_t length, const ToolkitLog *log) {
    if (ListObjectCheck(name, NameCleanUp) != 0) return kPkiErrObject;
    BerItem copy{};
    // The copy is made before the old name is touched, so input that fails here leaves the old DER
    // and its decoded forms in place.
    int32_t rc = BerCanonicalCopy(&copy, kNameTemplate, nullptr, der, length);
    if (rc == kPkiNoMemory) return kPkiErrMemory;
    if (rc == kPkiTooLong) return kPkiErrTooLong;
    if (rc != 0) return LogLowToolkitError("", rc, kPkiErrName, log);
    // Every other form of the old name goes with it.
    ListObjectClear(name);
    // The old name is already gone at this point. If the block is not taken, it is still ours to
    // free and the name stays empty.
    if ((rc = ListObjectAddBlock(name, const_cast<uint8_t *>(copy.data), static_cast<uint32_t>(copy.length))) != 0) {
        PkiFreeZeroed(const_cast<uint8_t *>(copy.data));
        return rc;
    }
    NameData &d = Data(name);
    d.der = copy;
    return 0;
}

// The item points into the name's own memory and becomes invalid when the name is set again or
// destroyed.
int32_t NameObjectGetDer(BerItem *der, ListObject *name) {
    if (ListObjectCheck(name, NameCleanUp) != 0) return kPkiErrObject;
    if (Data(name).der.data == nullptr) return kPkiErrName;
    *der = Data(name).der;
    return 0;
}

int32_t NameAttributeCount(uint32_t *count, ListObject *name, const ToolkitLog *) {
    AttributeList *a;
    if (int32_t rc = Attributes(name, &a)) return rc;
    *count = a->count;
    return 0;
}

// The index runs through the attributes of all relative names in one sequence from 0; newRdn tells
// where a new one starts. The returned pointers are borrowed, and the outputs are untouched on
// error.
int32_t NameAttributeAt(const uint8_t **type, uint32_t *typeLength, uint32_t *tag, const uint8_t **value,
                        uint32_t *valueLength, uint32_t *newRdn, ListObject *name, uint32_t index, const ToolkitLog *) {
    AttributeList *a;
    if (int32_t rc = Attributes(name, &a)) return rc;
    if (index >= a->count) return kPkiErrIndex;
    const NameAttribute &e = a->entries[index];
    *type = e.type;
    *typeLength = e.typeLength;
    *tag = e.tag;
    *value = e.value;
    *valueLength = e.valueLength;
    *newRdn = e.newRdn;
    return 0;
}

int32_t NameObjectsEqual(int32_t *equal, ListObject *a, ListObject *b, const ToolkitLog *log) {
    *equal = 0;
    BerItem da, db;
    if (NameObjectGetDer(&da, a) != 0 || NameObjectGetDer(&db, b) != 0)
        return LogToolkitError("checking case ignore names", kPkiErrName, kPkiErrData, log);
    // Identical encodings are equal without decoding, even for a name whose values break the
    // table's rules.
    if (da.length == db.length && PkiMemCompare(da.data, db.data, da.length) == 0) {
        *equal = 1;
        return 0;
    }
    AttributeList *la, *lb;
    int32_t rc = Attributes(a, &la);
    if (rc == 0) rc = Attributes(b, &lb);
    if (rc != 0) return LogToolkitError("checking case ignore names", rc, kPkiErrData, log);
    if (la->count != lb->count) return 0;
    for (uint32_t i = 0; i < la->count; ++i) {
        const NameAttribute &x = la->entries[i], &y = lb->entries[i];
        // Equal lengths are needed before the value bytes are compared, as only one length is
        // passed on. The newRdn test keeps two attributes in one relative name apart from the same
        // two in separate ones.
        if (x.typeLength != y.typeLength || PkiMemCompare(x.type, y.type, x.typeLength) != 0 || x.tag != y.tag ||
            x.newRdn != y.newRdn || x.valueLength != y.valueLength)
            return 0;
        // Only PrintableString ignores case: "Example" equals "EXAMPLE" under tag 19, but not
        // under 20 or 22.
        bool same = x.tag == kPrintable ? EqualIgnoringCase(x.value, y.value, x.valueLength)
                                        : PkiMemCompare(x.value, y.value, x.valueLength) == 0;
        if (!same) return 0;
    }
    *equal = 1;
    return 0;
}

void NameObjectDestroy(ListObject **name) { ListObjectDestroy(name); }

// Null is returned for an unknown type and also for a known one without a label, such as title.
const char *NameAttributeLabel(const uint8_t *type, uint32_t typeLength) {
    const AttributeType *t = FindType(type, typeLength);
    return t != nullptr ? t->label : nullptr;
}
