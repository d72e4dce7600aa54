// Writing Annex package files: the form with its INFO, FLST, SIGN, CERT and
// FILE chunks, the file data compressed. The SIGN chunk is written as zeros
// of the signature's size and filled in once the bytes it covers have been
// signed (PackageSignedBytes gives them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PackageSourceFile {
    std::string name;
    std::string version;
    std::vector<uint8_t> data;
    uint32_t type = 0, creator = 0;
};

struct PackageSource {
    std::vector<std::string> info; // the description's strings
    std::vector<PackageSourceFile> files;
    std::vector<uint8_t> certificates; // DER certificates-only message, signer first
    uint32_t signatureSize = 256;
};

// The package; *signStart and *signEnd get the SIGN data range.
std::vector<uint8_t> BuildPackage(const PackageSource &source, uint32_t *signStart, uint32_t *signEnd);
// The exact bytes the signature is made over (the package's digest blocks).
int32_t PackageSignedBytes(const std::vector<uint8_t> &package, uint32_t signStart, uint32_t signEnd,
                           std::vector<uint8_t> *out);
// Puts the signature into the SIGN chunk: false when its size differs.
bool PackageSetSignature(std::vector<uint8_t> *package, uint32_t signStart, uint32_t signEnd,
                         const std::vector<uint8_t> &signature);
