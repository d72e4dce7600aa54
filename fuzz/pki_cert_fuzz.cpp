// Decodes arbitrary bytes as a certificate (its fields, names and extensions)
// and as a name (its attributes, compared with a copy of itself), and follows
// them through the codec's header reader, canonical copy and stream decoder.
// Nothing may crash, read out of bounds or leak, and every failure must be
// one of the codes these operations answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pki/ber.h"
#include "pki/certificate.h"
#include "pki/file_callbacks.h"
#include "pki/glue.h"

#include "platform/memory.h"

namespace {

// The default argument is evaluated where Check is called, so the message gives the failing
// caller's line and not this one. The abort is what makes the fuzzer record the input.
void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "pki_cert_fuzz: check failed at line %d\n", line);
    std::abort();
}

// Zero is accepted without being listed, so callers name only the failures. The unexpected code is
// printed here because Check, which gets just the bool, could not show it.
bool Known(int32_t rc, std::initializer_list<int32_t> codes) {
    if (rc == 0) return true;
    for (int32_t c : codes)
        if (rc == c) return true;
    std::fprintf(stderr, "pki_cert_fuzz: unexpected result %d\n", rc);
    return false;
}

// Counting may fail with one of the listed codes and ends the walk; once it succeeds, reading an
// attribute below the count may not fail.
void WalkName(ListObject *name) {
    uint32_t count = 0;
    int32_t rc = NameAttributeCount(&count, name, nullptr);
    Check(Known(rc, {kPkiErrStringType, kPkiErrCharacter, kPkiErrValueLength, kPkiErrMemory}));
    if (rc != 0) return;
    // The bound is inclusive so that one index past the end is tried too: with a count of 2,
    // indexes 0 and 1 must succeed and 2 must answer kPkiErrIndex.
    for (uint32_t i = 0; i <= count; ++i) {
        const uint8_t *type, *value;
        uint32_t typeLength, tag, valueLength, newRdn;
        rc = NameAttributeAt(&type, &typeLength, &tag, &value, &valueLength, &newRdn, name, i, nullptr);
        Check(i < count ? rc == 0 : rc == kPkiErrIndex);
        if (rc == 0) {
            // The volatile sink keeps these reads from being optimised away, so a pointer or
            // length that runs past its buffer is really followed and a sanitizer can see it.
            volatile uint8_t sink = 0;
            for (uint32_t k = 0; k < typeLength; ++k) sink = sink ^ type[k];
            for (uint32_t k = 0; k < valueLength; ++k) sink = sink ^ value[k];
            // The first attribute has to open an RDN; later ones may join the one before, so
            // nothing is asked of them.
            Check(i != 0 || newRdn == 1);
        }
    }
}

void AsCertificate(const uint8_t *data, size_t size) {
    ListObject *cert = nullptr;
    Check(CertObjectNew(&cert) == 0);
    int32_t rc = CertObjectSetDer(cert, data, size, nullptr);
    Check(Known(rc, {kPkiErrCertEncoding, kPkiErrData, kPkiErrTooLong, kPkiErrMemory}));
    if (rc == 0) {
        BerItem der;
        const DecodedCertificate *decoded;
        Check(CertObjectGetDer(&der, &decoded, nullptr, cert) == 0);
        // Versions are encoded from zero, so 2 stands for X.509 v3.
        Check(der.length <= kBerMaxEncoding && decoded->version <= 2 && decoded->notBefore <= decoded->notAfter);
        // The copy kept is DER: it is kept unchanged when set again.
        ListObject *again = nullptr;
        Check(CertObjectNew(&again) == 0);
        Check(CertObjectSetDer(again, der.data, der.length, nullptr) == 0);
        BerItem der2;
        Check(CertObjectGetDer(&der2, nullptr, nullptr, again) == 0);
        Check(der2.length == der.length && std::memcmp(der.data, der2.data, der.length) == 0);
        CertObjectDestroy(&again);

        CertificateFields f;
        rc = CertObjectGetFields(&f, cert, nullptr);
        // A certificate that decoded may still be refused here, when its names, extensions and
        // algorithm are taken apart.
        Check(Known(rc, {kPkiErrSignatureAlgorithm, kPkiErrData, kPkiErrName, kPkiErrMemory}));
        if (rc == 0) {
            WalkName(f.issuer);
            WalkName(f.subject);
            int32_t equal = 0;
            Check(Known(NameObjectsEqual(&equal, f.issuer, f.subject, nullptr), {kPkiErrData, kPkiErrMemory}));
            uint32_t count = 0;
            Check(ExtensionCount(&count, f.extensions) == 0);
            for (uint32_t i = 0; i < count; ++i) {
                const ExtensionRecord *r, *found;
                Check(ExtensionAt(&r, f.extensions, i) == 0);
                // Just the success of the lookup is checked, not that it gives back r.
                Check(ExtensionFind(&found, f.extensions, r->id.data, r->id.length) == 0);
            }
            const ExtensionRecord *none;
            Check(ExtensionAt(&none, f.extensions, count) == kPkiErrIndex);
        }
        // Fields are built once; a second call gives the same record.
        CertificateFields g;
        // rc still holds the answer of the first CertObjectGetFields, as the block above never
        // assigns it; reusing rc there would break this test. The issuers are compared as
        // pointers, so an equal but rebuilt name would fail.
        if (rc == 0) Check(CertObjectGetFields(&g, cert, nullptr) == 0 && g.issuer == f.issuer);
    }
    CertObjectDestroy(&cert);
}

void AsName(const uint8_t *data, size_t size) {
    ListObject *name = nullptr, *other = nullptr;
    Check(NameObjectNew(&name) == 0 && NameObjectNew(&other) == 0);
    int32_t rc = NameObjectSetDer(name, data, size, nullptr);
    Check(Known(rc, {kPkiErrName, kPkiErrTooLong, kPkiErrMemory}));
    if (rc == 0) {
        WalkName(name);
        BerItem der;
        Check(NameObjectGetDer(&der, name) == 0);
        // The copy is made from the DER that name hands out, not from the input, so that encoding
        // must be readable again.
        Check(NameObjectSetDer(other, der.data, der.length, nullptr) == 0);
        int32_t equal = 0;
        rc = NameObjectsEqual(&equal, name, other, nullptr);
        Check(Known(rc, {kPkiErrData, kPkiErrMemory}));
        // The comparison may fail with a listed code, but if it answers at all it must say equal.
        Check(rc != 0 || equal == 1);
    }
    NameObjectDestroy(&name);
    NameObjectDestroy(&other);
}

// Any bytes through the codec alone: header, canonical copy, stream.
struct Feed {
    const uint8_t *data;
    size_t size, at;
};
// Hands out the smaller of what is left and max, and reports the end by its code, leaving count
// alone. Ten bytes read with a max of 4 come as 4, 4 and 2, then kPkiErrEndOfInput.
int ReadFeed(uint8_t *buffer, uint32_t *count, uint32_t max, void *stream) {
    auto *f = static_cast<Feed *>(stream);
    if (f->at >= f->size) return kPkiErrEndOfInput;
    size_t n = f->size - f->at < max ? f->size - f->at : max;
    std::memcpy(buffer, f->data + f->at, n);
    f->at += n;
    *count = static_cast<uint32_t>(n);
    return 0;
}
int32_t TakePieces(void *, const BerValue *v) {
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < v->length; ++i) sink = sink ^ v->contents[i];
    return 0;
}

void AsAny(const uint8_t *data, size_t size) {
    BerHeader h;
    int32_t rc = BerReadHeader(data, size, &h);
    Check(Known(rc, {kBerBadLengthForm, kBerInputShort, kPkiBadData}));
    // Both ends are checked: a header that claims more bytes than were given must have been
    // refused above.
    if (rc == 0) Check(h.totalLength <= size && h.contents + h.contentsLength <= data + size);
    const BerRow any[] = {{kBerTagAny, nullptr, nullptr, 1}};
    BerItem whole{};
    void *slots[] = {nullptr, &whole};
    BerItem copy{};
    rc = BerCanonicalCopy(&copy, any, slots, data, size);
    Check(Known(rc, {kPkiBadData, kPkiTooLong, kPkiBadEncodeValue, kPkiNoMemory}));
    // Released whatever rc was; copy starts zeroed, so its data is never an uninitialised pointer.
    PkiFreeZeroed(const_cast<uint8_t *>(copy.data));
    // In BER terms, a SEQUENCE of OCTET STRING pieces followed by an optional constructed [0],
    // with TakePieces reading the contents of both.
    const BerRow pieces[] = {{0x30, nullptr, nullptr, 0},
                             {0x04 | kBerStreaming | kBerRepeated, TakePieces, nullptr, 0},
                             {0xA0 | kBerHooked | kBerOptional, TakePieces, nullptr, 0},
                             {kBerTagEnd, nullptr, nullptr, 0}};
    // The feed starts at offset 0 and lives on this stack frame, which is enough because the
    // decode ends before the function returns.
    Feed feed{data, size, 0};
    FileStreamCallbacks cb{};
    cb.readBytes = ReadFeed;
    cb.stream = &feed;
    rc = BerDecodeStream(pieces, slots, &cb);
    Check(Known(rc, {kPkiBadData, kPkiNoMemory}));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t before = KvlBytesInUse();
    AsCertificate(data, size);
    AsName(data, size);
    AsAny(data, size);
    // Each of the three passes must give back what it took, so memory the library kept from one
    // input to the next would also fail here.
    Check(KvlBytesInUse() == before);
    return 0;
}
