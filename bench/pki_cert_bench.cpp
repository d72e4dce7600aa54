// Decoding a certificate of about 1 KB with its names: the toolkit's
// certificate object (set, fields, both names' attribute lists) beside
// OpenSSL's d2i_X509 with a walk over both names, on the same bytes in the
// same run. The certificate is made once at start by libcrypto: a version 3
// certificate with a 2048-bit key, PrintableString names and a few extensions.
#include <cstdio>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <vector>

#include "pki/certificate.h"

#include "bench/bench_support.h"

namespace {

// One self-signed certificate is made on first use and kept as DER bytes, which both benchmarks
// decode afresh in each iteration. Each side then walks the issuer and the subject and adds up the
// value lengths, so that the two do matching work. The certificate is fetched before the timed
// loop, which keeps key generation out of the figures.
void AddName(X509_NAME *name, const char *field, const char *value) {
    // The first -1 has the length taken from the terminated string, the second appends the entry,
    // and the 0 starts a new RDN for it.
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char *>(value), -1, -1, 0);
}

void AddExtension(X509 *cert, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, so the key identifier extensions are
    // worked out from itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension is freed here either way; the free accepts
    // null.
    if (ext != nullptr) X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

std::vector<uint8_t> MakeCertificate() {
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509 *cert = X509_new();
    // Versions are encoded from zero, so 2 means version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x5A17C0DE);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
    X509_set_pubkey(cert, key);
    // This pointer belongs to the certificate: entries go straight into its subject, and it must
    // not be freed.
    X509_NAME *name = X509_get_subject_name(cert);
    // The mask is global to libcrypto and must be set before the names are added, since it decides
    // which string type each value gets.
    ASN1_STRING_set_default_mask(B_ASN1_PRINTABLE | B_ASN1_T61STRING);
    AddName(name, "C", "GB");
    AddName(name, "ST", "Kent");
    AddName(name, "L", "Dover");
    AddName(name, "O", "Scenova Benchmark Certificates");
    AddName(name, "OU", "Package Signing");
    AddName(name, "CN", "Scenova Benchmark Signer");
    X509_set_issuer_name(cert, name);
    AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    // "hash" digests the public key, so the key must be set by now. The authority identifier that
    // follows copies this one, so their order matters.
    AddExtension(cert, NID_subject_key_identifier, "hash");
    AddExtension(cert, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert, NID_ext_key_usage, "codeSigning");
    // The signature covers all the fields and extensions, so signing comes last.
    X509_sign(cert, key, EVP_sha1());
    // With a null output i2d_X509 returns only the length. The second call writes the bytes and
    // advances the pointer it is given, hence the separate p.
    std::vector<uint8_t> der(static_cast<size_t>(i2d_X509(cert, nullptr)));
    unsigned char *p = der.data();
    i2d_X509(cert, &p);
    X509_free(cert);
    EVP_PKEY_free(key);
    return der;
}

const std::vector<uint8_t> &Certificate() {
    static const std::vector<uint8_t> der = MakeCertificate();
    return der;
}

uint32_t WalkName(ListObject *name) {
    uint32_t count = 0, sum = 0;
    // A name whose attributes cannot be counted adds 0, the same as an empty one.
    if (NameAttributeCount(&count, name, nullptr) != 0) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *type, *value;
        uint32_t typeLength, tag, valueLength, newRdn;
        NameAttributeAt(&type, &typeLength, &tag, &value, &valueLength, &newRdn, name, i, nullptr);
        sum += valueLength;
    }
    return sum;
}

void Ours(benchmark::State &state) {
    const std::vector<uint8_t> &der = Certificate();
    for (auto _ : state) {
        ListObject *cert = nullptr;
        CertificateFields f;
        uint32_t sum = 0;
        if (CertObjectNew(&cert) != 0 || CertObjectSetDer(cert, der.data(), der.size(), nullptr) != 0 ||
            CertObjectGetFields(&f, cert, nullptr) != 0) {
            state.SkipWithError("the toolkit refused the certificate");
            break;
        }
        // Both names are walked before the certificate object they came from is destroyed.
        sum = WalkName(f.issuer) + WalkName(f.subject);
        // Keeps the compiler from dropping the walks, whose sum is not otherwise used.
        benchmark::DoNotOptimize(sum);
        CertObjectDestroy(&cert);
    }
    // kIsRate divides the count by the measured time: 2000 iterations in 0.5 s show as 4000 per
    // second.
    state.counters["certs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(der.size()) + " bytes");
}

size_t WalkOpensslName(const X509_NAME *name) {
    size_t sum = 0;
    // For the certificate made above, each name gives 2 + 4 + 5 + 30 + 15 + 24 = 80.
    for (int i = 0; i < X509_NAME_entry_count(name); ++i)
        sum += static_cast<size_t>(ASN1_STRING_length(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i))));
    return sum;
}

void Openssl(benchmark::State &state) {
    const std::vector<uint8_t> &der = Certificate();
    for (auto _ : state) {
        // d2i_X509 moves the pointer past what it has read, so each iteration starts again from
        // the first byte.
        const unsigned char *p = der.data();
        X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (cert == nullptr) {
            state.SkipWithError("d2i_X509 refused the certificate");
            break;
        }
        size_t sum = WalkOpensslName(X509_get_issuer_name(cert)) + WalkOpensslName(X509_get_subject_name(cert));
        benchmark::DoNotOptimize(sum);
        X509_free(cert);
    }
    state.counters["certs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(Ours)->Name("cert_decode/ours");
BENCHMARK(Openssl)->Name("cert_decode/openssl");

// The first two strings must stay the same as the names given at registration.
const char *const kPairs[][4] = {
    {"cert_decode/ours", "cert_decode/openssl", "certificate decode", "OpenSSL"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "Certificates", kPairs); }
