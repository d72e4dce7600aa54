// Certificates, distinguished names, extension sets and attribute sets.
//
// A certificate object holds an X.509 certificate (versions 1 to 3) as its
// own DER copy, in canonical form, with the TBSCertificate decoded at once
// and the fields built on first request. A name object holds a Name's DER
// and, on first request, its attribute list checked against the attribute
// table. Certificates, names and attribute sets are list objects: they own
// their memory and children and are zeroed when they die.
//
// Results are 0 or the toolkit's upper-layer codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pki/ber.h"
#include "pki/errors.h"
#include "pki/list_object.h"

struct ExtensionSet;

// The TBSCertificate as decoded; pointers point into the certificate's DER.
struct DecodedCertificate {
    uint16_t version; // 0 for version 1, 2 for version 3
    BerItem serial;   // without leading zero bytes
    BerItem signatureAlgorithm;
    BerItem issuer;
    uint32_t notBefore;
    uint32_t notAfter;
    BerItem subject;
    BerItem subjectPublicKeyInfo;
    BerBits issuerUniqueId; // all zero when absent
    BerBits subjectUniqueId;
    BerItem extensions; // the Extensions SEQUENCE, or empty
};

struct CertificateFields {
    uint16_t version;
    BerItem serial;              // owned copy, sign byte removed
    uint32_t signatureAlgorithm; // the registry's identifier: 6, 7 or 53
    ListObject *issuer;          // name objects, children of the certificate
    uint32_t notBefore;
    uint32_t notAfter;
    ListObject *subject;
    BerItem subjectPublicKeyInfo; // owned copy
    BerBits issuerUniqueId;       // owned copies, or all zero
    BerBits subjectUniqueId;
    ExtensionSet *extensions; // empty when the certificate has none
};

struct CertData {
    BerItem der; // the whole certificate, owned
    BerItem tbs;
    DecodedCertificate *decoded;
    BerBits signature;
    ListObject *fields; // child holding the CertificateFields
};

// The certificate class: its key (clean-up) and its operations in order.
struct CertificateClass {
    ListClassKey cleanUp;
    // The TBSCertificate's signature AlgorithmIdentifier DER.
    int32_t (*readSignatureAlgorithm)(BerItem *out, ListObject *cert);
    int32_t (*encodeTbs)(BerItem *out, ListObject *cert); // not supported: 302
    int32_t (*decodeTbs)(DecodedCertificate *out, const uint8_t *tbs, size_t length);
};
extern const CertificateClass kCertificateClass;

int32_t CertObjectNew(ListObject **out);
// Keeps the canonical DER copy and decodes the TBSCertificate: 269 for a
// certificate that does not decode (a validity time neither UTCTime nor
// GeneralizedTime among them),
// 266 when the outer signature algorithm differs from the inner one, 305
// above 32767 bytes, 270 for an object of another class.
int32_t CertObjectSetDer(ListObject *cert, const uint8_t *der, size_t length, const ToolkitLog *log);
// 270 when the object holds no certificate; 319 when the signature algorithm
// has no row in the registry.
int32_t CertObjectGetFields(CertificateFields *out, ListObject *cert, const ToolkitLog *log);
// The DER kept and the decoded TBSCertificate; 270 when none.
int32_t CertObjectGetDer(BerItem *der, const DecodedCertificate **decoded, BerBits *signature, ListObject *cert);
void CertObjectDestroy(ListObject **cert);

// ---- names ---------------------------------------------------------------------

// One attribute value of a name, in order of appearance.
struct NameAttribute {
    const uint8_t *type; // object identifier contents (the table's for known types)
    uint32_t typeLength;
    uint32_t tag; // universal tag of the value: 19 PrintableString, 20 T61String, 22 IA5String, ...
    const uint8_t *value;
    uint32_t valueLength;
    uint32_t newRdn; // 1 when the value opens a RelativeDistinguishedName
};

int32_t NameObjectNew(ListObject **out);
// Checks the DER against the Name syntax (298), keeps its canonical copy and
// drops every other form.
int32_t NameObjectSetDer(ListObject *name, const uint8_t *der, size_t length, const ToolkitLog *log);
int32_t NameObjectGetDer(BerItem *der, ListObject *name);
// Decodes the attribute list on first use: 261 bad string type, 263 a
// character a PrintableString may not hold, 264 bad value length.
int32_t NameAttributeCount(uint32_t *count, ListObject *name, const ToolkitLog *log);
// 287 when index is not below the count.
int32_t NameAttributeAt(const uint8_t **type, uint32_t *typeLength, uint32_t *tag, const uint8_t **value,
                        uint32_t *valueLength, uint32_t *newRdn, ListObject *name, uint32_t index,
                        const ToolkitLog *log);
// *equal is 1 when the names are the same name: equal DER, or the same
// attributes with PrintableString values compared ignoring case. Names that
// cannot be decoded answer 266.
int32_t NameObjectsEqual(int32_t *equal, ListObject *a, ListObject *b, const ToolkitLog *log);
void NameObjectDestroy(ListObject **name);

// The short label of an attribute type: C, O, OU, CN, L or ST; null for others.
const char *NameAttributeLabel(const uint8_t *type, uint32_t typeLength);

// ---- extension sets --------------------------------------------------------------

struct ExtensionRecord {
    void (*destroy)(ExtensionRecord *record);
    BerItem der; // the Extension as last encoded (owned), when current
    uint32_t derCurrent;
    BerItem id; // extnID contents, owned
    uint32_t critical;
    BerItem value; // extnValue contents, owned
    uint32_t owned;
};

struct ExtensionSet {
    void (*destroy)(ExtensionSet **set);
    uint32_t marker; // kExtensionSetMarker
    BerItem der;     // the Extensions SEQUENCE (owned), when current
    ExtensionRecord *records;
    uint32_t count;
    uint32_t capacity; // a multiple of 8
    uint32_t derCurrent;
};
constexpr uint32_t kExtensionSetMarker = 1996;

int32_t ExtensionSetNew(ExtensionSet **out);
void ExtensionSetDestroy(ExtensionSet **set);
// Replaces the set's contents with the Extensions SEQUENCE given; 283 for a
// set that is not one, 266 for DER that does not decode.
int32_t ExtensionSetFromDer(ExtensionSet *set, const uint8_t *der, size_t length);
int32_t ExtensionCount(uint32_t *count, const ExtensionSet *set);
// 287 for an index at or past the count.
int32_t ExtensionAt(const ExtensionRecord **out, const ExtensionSet *set, uint32_t index);
// 300 when no extension has the identifier.
int32_t ExtensionFind(const ExtensionRecord **out, const ExtensionSet *set, const uint8_t *id, size_t idLength);
// Adds an extension, or replaces the critical flag and value of the one with
// the same identifier.
int32_t ExtensionSetAdd(ExtensionSet *set, const uint8_t *id, size_t idLength, uint32_t critical, const uint8_t *value,
                        size_t valueLength);
// The set's DER, encoded again when it changed; the set keeps it.
int32_t ExtensionSetGetDer(BerItem *out, ExtensionSet *set);

// ---- attribute sets ----------------------------------------------------------------

// One value of an attribute: its whole DER (tag, length and contents).
struct AttributeValue {
    const uint8_t *der;
    uint32_t length;
    uint32_t reserved;
};
struct Attribute {
    const uint8_t *type; // object identifier contents
    uint32_t typeLength;
    uint32_t valueCount;
    AttributeValue *values;
};

// A SET OF Attribute { type OBJECT IDENTIFIER, values SET OF ANY } kept as DER,
// as a decoded list, or both; changing the list marks the DER for encoding.
int32_t AttributeSetNew(ListObject **out);
// Replaces the set with the DER given: 258 when it is not a set of attributes.
int32_t AttributeSetFromDer(ListObject *set, const uint8_t *der, size_t length);
// 300 when no attribute has the type.
int32_t AttributeSetFind(const Attribute **out, ListObject *set, const uint8_t *type, size_t typeLength);
int32_t AttributeSetDelete(ListObject *set, const uint8_t *type, size_t typeLength);
// Adds a value (contents of a primitive element of the tag) to the type,
// adding the type when it is missing: 264 for an empty value, 261 for a tag
// that cannot be one octet or is 0 (the end-of-contents marker).
int32_t AttributeSetAddValue(ListObject *set, const uint8_t *type, size_t typeLength, uint32_t tag,
                             const uint8_t *value, size_t valueLength);
// The single value of a type: 300 when absent, 258 when it has several.
int32_t AttributeSetSingleValue(uint32_t *tag, const uint8_t **value, uint32_t *valueLength, ListObject *set,
                                const uint8_t *type, size_t typeLength);
// The set's DER (values and attributes in DER order); 258 when the set holds
// neither DER nor a list.
int32_t AttributeSetGetDer(BerItem *out, ListObject *set);
void AttributeSetDestroy(ListObject **set);
