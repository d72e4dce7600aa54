/*
 * Chooses the root certificate that packages are checked against and hands it back with the
 * publisher name. A root file named by the host decides alone: if it is unreadable, too large,
 * empty or PEM text, the call fails and does not fall back to the built-in root. That root is used
 * only when no file is named.
 */
#include "zem/packages/package_trust.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "download_config.h"

const char kPackagePublisher[] = SNV_PACKAGE_PUBLISHER;

namespace {
// Shared by the whole process and atomic, so that of several threads finding no root only one gets
// the notice.
std::atomic<bool> gToldNoRoot{false};
}

bool PackageTrustFor(const char *hostRoot, PackageTrust *trust, std::string *notice) {
    *trust = PackageTrust{};
    trust->publisher = kPackagePublisher;
    notice->clear();
    if (hostRoot != nullptr && hostRoot[0] != 0) {
        FILE *f = std::fopen(hostRoot, "rb");
        if (f != nullptr) {
            uint8_t buffer[4096];
            size_t n;
            // A root certificate is small: anything past 64 KB is not one.
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0 && trust->root.size() <= 65536)
                trust->root.insert(trust->root.end(), buffer, buffer + n);
            // Exactly 65,536 bytes still pass. The loop also ends once the size goes beyond that,
            // so the size is tested again here to tell that stop from a normal end of file.
            bool failed = std::ferror(f) != 0 || trust->root.size() > 65536;
            std::fclose(f);
            if (failed) trust->root.clear();
        }
        // An unopened, failed, oversized or empty file all arrive here as an empty root, which
        // also makes root[0] below valid.
        if (trust->root.empty()) {
            *notice = std::string("The trusted root certificate ") + hostRoot +
                      " cannot be read: Annex packages are refused.";
            return false;
        }
        // The root is read as DER; PEM text given in its place would only
        // make every package fail its chain, with no word of why.
        static const char kArmour[] = "-----BEGIN ";
        const std::string head(trust->root.begin(), trust->root.begin() + std::min<size_t>(trust->root.size(), 4096));
        // DER certificates open with a SEQUENCE, whose tag byte is 0x30.
        if (trust->root[0] != 0x30 && head.find(kArmour) != std::string::npos) {
            trust->root.clear();
            *notice = std::string("The trusted root certificate ") + hostRoot +
                      " is PEM text, not a certificate in DER (openssl x509 -in " + hostRoot +
                      " -outform DER -out root.der makes one): Annex packages are refused.";
            return false;
        }
        return true;
    }
    if (kSnvBuildTrustRootLength != 0) {
        trust->root.assign(kSnvBuildTrustRoot, kSnvBuildTrustRoot + kSnvBuildTrustRootLength);
        return true;
    }
    if (!gToldNoRoot.exchange(true)) *notice = "No trusted root certificate is configured: Annex packages are refused.";
    return false;
}
