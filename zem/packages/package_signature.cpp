/*
 * Decides whether an arrived package may be installed. OpenPackage reads INFO, FLST, SIGN and CERT
 * in that order, builds a trust list from the configured root, lets VerifySignedData pick the
 * signer's certificate out of CERT, takes that certificate's public key through CertificateField
 * and has PackageDigest match SIGN against it. One result code runs through these steps, so the
 * first failure stops the later ones, yet the cleanup at the end still runs. The outcome lands in
 * a PackageCheck, which PackageInstallAllowed turns into install or refuse.
 */
#include "zem/packages/package_signature.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/base/component_codes.h"
#include "pki/cert_store.h"
#include "pki/certificate.h"
#include "pki/chain.h"
#include "pki/file_callbacks.h"
#include "pki/glue.h"
#include "pki/signed_message.h"
#include "pki/signer_trust.h"

#include "snvapi_annex.h"

namespace {

const uint8_t kOidCommonName[] = {0x55, 0x04, 0x03};
const uint8_t kOidUnit[] = {0x55, 0x04, 0x0b};
const uint8_t kOidEmail[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x01};
// Certificate times are handed out eight hours earlier than stored: the
// fields shown to the user are defined on that clock.
constexpr uint32_t kShownTimeOffset = 28800;

// The lengths are compared first, so memcmp covers only bytes both sides have, and a type that
// merely begins with oid does not match.
bool Is(const uint8_t *type, uint32_t length, const uint8_t *oid, size_t oidLength) {
    return length == oidLength && std::memcmp(type, oid, oidLength) == 0;
}

// The terminating NUL must fit too, so the longest text is 1,023 bytes; length leaves the NUL out.
int32_t PutText(CertificateFieldBuffer *b, const void *text, size_t n) {
    if (n + 1 > kCertificateFieldRoom) return kPackageFieldTooLong;
    std::memcpy(b->data, text, n);
    b->data[n] = 0;
    b->length = static_cast<uint32_t>(n);
    b->produced = 1;
    return 0;
}

// The word is stored in native byte order, so it must be copied back out as a uint32_t and not
// read as text.
int32_t PutWord(CertificateFieldBuffer *b, uint32_t v) {
    std::memcpy(b->data, &v, 4);
    b->length = 4;
    b->produced = 1;
    return 0;
}

// The first attribute of a name, counted from 1, at or after from, whose type
// is one of the two given and whose string type is one shown.
int32_t NameField(ListObject *name, uint32_t from, const uint8_t *oidA, size_t lenA, const uint8_t *oidB, size_t lenB,
                  CertificateFieldBuffer *b) {
    uint32_t count = 0;
    if (NameAttributeCount(&count, name, nullptr) != 0) return kPackageNoSuchField;
    // from counts attributes of every type, not only matching ones. With from 8 the search starts
    // at index 7, so a name of seven attributes gives kPackageNoSuchField even if an earlier one
    // has the right type.
    for (uint32_t i = from - 1; i < count; ++i) {
        const uint8_t *type, *value;
        uint32_t typeLength, tag, valueLength, newRdn;
        if (NameAttributeAt(&type, &typeLength, &tag, &value, &valueLength, &newRdn, name, i, nullptr) != 0) break;
        // These are the ASN.1 tags PrintableString (19), TeletexString (20) and IA5String (22). An
        // attribute of another string type is passed over and the search goes on.
        if (tag != 19 && tag != 20 && tag != 22) continue;
        if (Is(type, typeLength, oidA, lenA) || (oidB != nullptr && Is(type, typeLength, oidB, lenB)))
            return PutText(b, value, valueLength);
    }
    return kPackageNoSuchField;
}

int32_t TimeText(uint32_t t, CertificateFieldBuffer *b) {
    // The subtraction is done in time_t rather than in 32 bits. For example 1000000000, which is
    // 2001-09-09 01:46:40 UTC, is shown as 2001-09-08 17:46:40.
    time_t shown = static_cast<time_t>(t) - kShownTimeOffset;
    struct tm parts;
    if (gmtime_r(&shown, &parts) == nullptr) return kPackageNoSuchField;
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return PutText(b, text, n);
}

// out is assigned only on success, so a certificate without a usable common name leaves the
// caller's string as it was.
int32_t FirstCommonName(const uint8_t *der, size_t length, std::string *out) {
    CertificateFieldBuffer b{};
    int32_t rc = CertificateField(der, length, 1, &b);
    if (rc == 0) out->assign(reinterpret_cast<const char *>(b.data), b.length);
    return rc;
}

} // namespace

// Only the root's subject name and public key go into the list, both taken from the decoded
// certificate before that object is destroyed. Every failure gives the same code and leaves *list
// null; on success the caller owns the list and must destroy it.
int32_t TrustedRootSetup(const PackageTrust &trust, ListObject **list) {
    *list = nullptr;
    if (trust.root.empty()) return kPackageChainNotVerified;
    ListObject *made = nullptr, *cert = nullptr;
    const DecodedCertificate *d = nullptr;
    int32_t rc = CertListNew(&made);
    if (rc == 0) rc = CertObjectNew(&cert);
    if (rc == 0) rc = CertObjectSetDer(cert, trust.root.data(), trust.root.size(), nullptr);
    if (rc == 0) rc = CertObjectGetDer(nullptr, &d, nullptr, cert);
    if (rc == 0)
        rc = InsertTrustedRoot(nullptr, made, d->subject.data, static_cast<uint32_t>(d->subject.length),
                               d->subjectPublicKeyInfo.data, static_cast<uint32_t>(d->subjectPublicKeyInfo.length));
    CertObjectDestroy(&cert);
    if (rc != 0) {
        ListObjectDestroy(&made);
        return kPackageChainNotVerified;
    }
    *list = made;
    return 0;
}

// Verifies the message from memory, takes the store's first certificate as the signer and, when
// verdict is given, rates it with SignerVerdict. signatureVerified is handed on to that rating as
// it is; nothing here tests the package's own signature, so a caller passing true must still do so
// before relying on the verdict.
int32_t VerifySignedData(const uint8_t *message, size_t length, ListObject *trustList, uint32_t checkTime,
                         KvlHandle *signer, uint32_t *verdict, bool signatureVerified) {
    *signer = nullptr;
    if (verdict != nullptr) *verdict = kSignerNoChain;
    if (message == nullptr || length == 0) return kPackageNoCertificate;
    CertListData *tl = nullptr;
    if (CertListGetData(&tl, trustList) != 0) return kPackageChainNotVerified;
    // The time is written into the caller's list, which keeps it after this call, and it has to be
    // set before VerifySignedMessage uses the list.
    tl->checkTime = checkTime;
    CertificateStore store{};
    if (InitCertificateStore(&store) != 0) return kPackageChainNotVerified;
    KvlStream *in = KvlStreamOnBuffer(message, length);
    FileStreamCallbacks input, output;
    InitFileStreamCallbacks(&input, in);
    InitFileStreamCallbacks(&output, nullptr);
    uint32_t version = 0, flags = 0, digestId = 0, recipient = 0;
    int32_t rc = VerifySignedMessage(&output, &recipient, trustList, nullptr, &version, &flags, nullptr, &digestId,
                                     nullptr, nullptr, &input, nullptr, nullptr, &store, nullptr, nullptr);
    KvlStreamClose(in);
    // A message that verifies but is of another kind is refused as well. From here failures are
    // carried in rc instead of returned, so that the store is freed on each path.
    if (rc != 0 || flags != kMessageFlagCertificatesOnly) rc = kPackageChainNotVerified;
    KvlHandle first = nullptr;
    if (rc == 0 && StoreCertificateAt(&store, 0, &first) != 0) rc = kPackageChainNotVerified;
    if (rc == 0) {
        ListObject *cert = nullptr;
        const uint8_t *der = static_cast<const uint8_t *>(KvlLockHandle(first));
        size_t n = KvlGetHandleSize(first);
        // The decoded object is thrown away at once: this only proves that the certificate decodes
        // before it is rated or handed out.
        if (CertObjectNew(&cert) != 0 || CertObjectSetDer(cert, der, n, nullptr) != 0) rc = kPackageChainNotVerified;
        CertObjectDestroy(&cert);
        if (rc == 0 && verdict != nullptr)
            *verdict = SignerVerdict(signatureVerified, der, n, checkTime, trustList, &store, nullptr);
        KvlUnlockHandle(first);
    }
    FreeCertificateStore(&store);
    // On success the handle passes to the caller, who disposes it; on failure it is disposed here
    // and *signer stays null.
    if (rc != 0) {
        KvlDisposeHandle(first);
        return rc;
    }
    *signer = first;
    return 0;
}

// Decodes the certificate afresh on each call and writes one value into b. The buffer is cleared
// first and produced becomes 1 only together with a 0 result, so a failed call leaves no
// half-written value marked as good. Data that does not decode gives the same code as no
// certificate at all.
int32_t CertificateField(const uint8_t *der, size_t length, int32_t index, CertificateFieldBuffer *b) {
    if (b == nullptr) return kPackageNoSuchField;
    std::memset(b, 0, sizeof *b);
    if (der == nullptr || length == 0) return kPackageNoCertificate;
    if (index < 1 || index > 13) return kPackageNoSuchField;
    ListObject *cert = nullptr;
    CertificateFields f{};
    int32_t rc = CertObjectNew(&cert);
    if (rc == 0) rc = CertObjectSetDer(cert, der, length, nullptr);
    if (rc == 0) rc = CertObjectGetFields(&f, cert, nullptr);
    if (rc != 0) {
        CertObjectDestroy(&cert);
        return kPackageNoCertificate;
    }
    switch (index) {
    case 1: rc = NameField(f.subject, 1, kOidCommonName, sizeof kOidCommonName, nullptr, 0, b); break;
    // The starting positions here and in the next two cases tie these fields to names laid out in
    // a certain order; a matching attribute before the start is not found.
    case 2: rc = NameField(f.subject, 8, kOidUnit, sizeof kOidUnit, kOidEmail, sizeof kOidEmail, b); break;
    case 3: rc = NameField(f.issuer, 3, kOidUnit, sizeof kOidUnit, nullptr, 0, b); break;
    case 4: rc = NameField(f.issuer, 4, kOidUnit, sizeof kOidUnit, kOidCommonName, sizeof kOidCommonName, b); break;
    case 5: rc = TimeText(f.notAfter, b); break;
    case 6: {
        // Each serial byte becomes two hex digits plus one NUL for the whole, so 511 bytes fit
        // (1,023) and 512 do not (1,025). The bytes 0a ff give "0aff", leading zeros kept.
        if (f.serial.length * 2 + 1 > kCertificateFieldRoom) {
            rc = kPackageFieldTooLong;
            break;
        }
        static const char kHex[] = "0123456789abcdef";
        for (size_t i = 0; i < f.serial.length; ++i) {
            b->data[2 * i] = static_cast<uint8_t>(kHex[f.serial.data[i] >> 4]);
            b->data[2 * i + 1] = static_cast<uint8_t>(kHex[f.serial.data[i] & 15]);
        }
        b->data[2 * f.serial.length] = 0;
        b->length = static_cast<uint32_t>(2 * f.serial.length);
        b->produced = 1;
        break;
    }
    case 7: rc = PutWord(b, f.version); break;
    case 8:
        // The key is binary and gets no terminator, so it may fill all 1,024 bytes and must be
        // read by length.
        if (f.subjectPublicKeyInfo.length > kCertificateFieldRoom) {
            rc = kPackageFieldTooLong;
            break;
        }
        std::memcpy(b->data, f.subjectPublicKeyInfo.data, f.subjectPublicKeyInfo.length);
        b->length = static_cast<uint32_t>(f.subjectPublicKeyInfo.length);
        b->produced = 1;
        break;
    case 9: rc = PutWord(b, f.signatureAlgorithm); break;
    // Indexes 10 and 11 give the shifted times as numbers of seconds; 13 and 5 give the same two
    // times as text.
    case 10: rc = PutWord(b, f.notBefore - kShownTimeOffset); break;
    case 11: rc = PutWord(b, f.notAfter - kShownTimeOffset); break;
    // This index succeeds with an empty value, which produced tells apart from a field that is
    // lacking.
    case 12:
        b->length = 0;
        b->produced = 1;
        break;
    case 13: rc = TimeText(f.notBefore, b); break;
    }
    CertObjectDestroy(&cert);
    return rc;
}

// The reader's small negative codes and the signature codes up to 999 fall inside this range.
// Codes such as 0x80040002 are large negative numbers as int32_t and fall outside it.
bool PackageResultIsCode(int32_t result) { return result >= -1000 && result < 100000; }

std::string PackageResultText(int32_t result) {
    const char *what = nullptr;
    // The switch is on the unsigned value because the cases mix negative codes with codes of
    // 0x80000000 and up. Cases that set what get the number appended, as in "(293)"; those that
    // return at once are worded without it.
    switch (static_cast<uint32_t>(result)) {
    case 0: return "it passed the check";
    case static_cast<uint32_t>(kPackageNotForm): what = "it is not an Annex package"; break;
    case static_cast<uint32_t>(kPackageUnexpectedTag):
    case static_cast<uint32_t>(kPackageTooLong):
    case static_cast<uint32_t>(kPackagePastChunk):
    case static_cast<uint32_t>(kPackageListPastChunk):
        what = "the package is damaged: its parts do not fit together";
        break;
    case static_cast<uint32_t>(kPackageBadInfoVersion):
        what = "the package's description is of a version not known";
        break;
    case static_cast<uint32_t>(kPackageBadFileName):
        what = "the package names a file that is not a plain file name";
        break;
    case kPackageNoCertificate: what = "the package carries no signer's certificate"; break;
    case kPackageSignatureFailed: what = "its signature does not match its contents, or its key cannot be read"; break;
    case kPackageChainNotVerified:
        what = "its signer's certificates do not chain to the trusted root (or the root is no certificate)";
        break;
    case kPackageDigestMemory: what = "there was not memory enough to check its signature"; break;
    case kPackageNoMemory: return "out of memory";
    case kPackageInflateFailed: return "its compressed data is damaged";
    case kPackageNotYet: return "it has not arrived whole";
    case kZemPackageUnreadable: return "it could not be read";
    case SNV_E_NO_INTERFACE: return "a part needed to read it is missing";
    default: break;
    }
    const std::string code = std::to_string(result);
    if (what == nullptr)
        return PackageResultIsCode(result) ? "the package check failed (" + code + ")" : "the package check failed";
    return std::string(what) + " (" + code + ")";
}

// Fills check as it goes: info and files are stored before the signature has been tested, so they
// may be present in a failed check and prove nothing until result is 0. The return value equals
// check->result.
int32_t OpenPackage(KvlStream *stream, const PackageTrust &trust, PackageCheck *check) {
    *check = PackageCheck{};
    PackageReader reader;
    PackageReaderOnStream(&reader, stream);
    KvlHandle info = nullptr, list = nullptr, sign = nullptr, certs = nullptr, signer = nullptr;
    ListObject *trustList = nullptr;
    uint32_t h[7] = {};
    uint32_t checkTime = trust.checkTime;
    // The time is settled once, so that the chain and the verdict are judged at the same moment.
    if (checkTime == 0) PkiTime(&checkTime);
    int32_t rc = PackageOpen(&reader);
    if (rc == 0) rc = PackageReadInfo(&reader, h, &info);
    if (rc == 0 && info != nullptr) {
        const char *t = static_cast<const char *>(KvlHandleData(info));
        size_t n = KvlGetHandleSize(info), at = 0;
        // Each step moves past a string and its NUL: "a", NUL, "bc", NUL is 5 bytes and gives
        // strings at 0 and 2, then stops at 5. strnlen keeps a last string without a NUL inside
        // the handle.
        while (at < n) {
            size_t len = strnlen(t + at, n - at);
            check->info.emplace_back(t + at, len);
            at += len + 1;
        }
    }
    if (rc == 0) rc = PackageReadFileList(&reader, h, &list);
    if (rc == 0 && list != nullptr) {
        const char *t = static_cast<const char *>(KvlHandleData(list));
        size_t n = KvlGetHandleSize(list), at = 0;
        while (at < n) {
            std::string name(t + at, strnlen(t + at, n - at));
            at += name.size() + 1;
            // A name that ends the data gets an empty version instead of a read past the end.
            std::string version = at < n ? std::string(t + at, strnlen(t + at, n - at)) : std::string();
            at += version.size() + 1;
            check->files.emplace_back(std::move(name), std::move(version));
        }
    }
    uint32_t signStart = 0, signEnd = 0;
    if (rc == 0) {
        rc = PackageReadSignature(&reader, &sign);
        // The range must be taken while SIGN is still the current chunk, because reading CERT
        // moves the reader on. The 8 skips the tag and size words: a header at 500 with size 256
        // gives [508, 764).
        signStart = static_cast<uint32_t>(reader.chunk + 8);
        signEnd = signStart + reader.chunkSize;
    }
    if (rc == 0) rc = PackageReadCertificate(&reader, h, &certs);
    // Chunks start at even offsets, so 101 becomes 102 and 100 stays.
    if (rc == 0) check->filesAt = (reader.next + 1) & ~uint64_t{1};
    if (rc == 0 && certs == nullptr) rc = kPackageNoCertificate;
    if (rc == 0) rc = TrustedRootSetup(trust, &trustList);
    uint32_t verdict = kSignerNoChain;
    // The signer's chain gives the key; the signature must then match under
    // it. The verdict counts only when it does.
    if (rc == 0)
        rc = VerifySignedData(static_cast<const uint8_t *>(KvlHandleData(certs)), KvlGetHandleSize(certs), trustList,
                              checkTime, &signer, &verdict, true);
    if (rc == 0) {
        const uint8_t *der = static_cast<const uint8_t *>(KvlHandleData(signer));
        size_t n = KvlGetHandleSize(signer);
        CertificateFieldBuffer key{};
        // Field 8 is the SubjectPublicKeyInfo, the form in which PackageDigest takes its key.
        // Whatever non-zero code the digest answers is reported as kPackageSignatureFailed.
        rc = CertificateField(der, n, 8, &key);
        if (rc == 0)
            rc = PackageDigest(stream, signStart, signEnd, static_cast<const uint8_t *>(KvlHandleData(sign)),
                               static_cast<uint32_t>(KvlGetHandleSize(sign)), key.data, key.length) == 0
                     ? 0
                     : kPackageSignatureFailed;
        if (rc == 0) {
            // The fields from here on are for show and do not change rc; one that is lacking
            // leaves its string empty. An empty signerName cannot pass the publisher test below,
            // since that requires a non-empty publisher.
            FirstCommonName(der, n, &check->signerName);
            CertificateFieldBuffer b{};
            if (CertificateField(der, n, 2, &b) == 0)
                check->signerUnit.assign(reinterpret_cast<char *>(b.data), b.length);
            if (CertificateField(der, n, 4, &b) == 0)
                check->issuerUnit.assign(reinterpret_cast<char *>(b.data), b.length);
            if (CertificateField(der, n, 5, &b) == 0) check->expires.assign(reinterpret_cast<char *>(b.data), b.length);
        }
    }
    check->result = rc;
    check->verdict = verdict;
    // The name must equal the publisher byte for byte, so a difference in case or spacing means
    // the question is asked.
    check->publisherMatches = rc == 0 && !trust.publisher.empty() && check->signerName == trust.publisher;
    check->silent = rc == 0 && verdict == kSignerTrusted && check->publisherMatches;
    // The reason names the first condition of the silent rule that failed and stays empty when all
    // of them hold.
    if (rc != 0) check->reason = PackageResultText(rc);
    else if (verdict != kSignerTrusted) check->reason = SignerVerdictText(verdict);
    else if (trust.publisher.empty()) check->reason = "no publisher is named whose packages install without a question";
    else if (!check->publisherMatches)
        check->reason = "the signer \"" + check->signerName + "\" is not the publisher \"" + trust.publisher + "\"";
    KvlDisposeHandle(info);
    KvlDisposeHandle(list);
    KvlDisposeHandle(sign);
    KvlDisposeHandle(certs);
    KvlDisposeHandle(signer);
    ListObjectDestroy(&trustList);
    return rc;
}

// result is tested before silent, so a PackageCheck that was never filled in, whose result is -1,
// is refused. The hook is asked only about a package that passed, and any non-zero answer counts
// as yes.
int32_t PackageInstallAllowed(const PackageCheck &check, PackageConfirmHook hook, void *context) {
    if (check.result != 0) return 0;
    if (check.silent) return 1;
    if (hook == nullptr) return 0;
    return hook(context, check) != 0 ? 1 : 0;
}
