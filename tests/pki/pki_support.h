// Helpers of the toolkit tests: hex text, scratch files and the openssl
// command-line tool as an independent oracle.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "pki/certificate.h"

inline std::string Hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Runs a shell command and answers its standard output; status in *status.
inline std::string RunCommand(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *f = popen(command.c_str(), "r");
    if (f == nullptr) {
        if (status) *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0) out.append(buffer, n);
    int rc = pclose(f);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline bool OpensslAvailable() {
    int status = 0;
    RunCommand("openssl version >/dev/null 2>&1", &status);
    return status == 0;
}

inline bool OpensslHasDigest(const char *name) {
    int status = 0;
    RunCommand(std::string("openssl dgst -") + name + " -r /dev/null >/dev/null 2>&1", &status);
    return status == 0;
}

// The hex digest of a file by `openssl dgst -NAME -r`, or "" on failure.
inline std::string OpensslDigest(const char *name, const std::string &path) {
    int status = 0;
    std::string out = RunCommand(std::string("openssl dgst -") + name + " -r '" + path + "' 2>/dev/null", &status);
    if (status != 0) return "";
    return out.substr(0, out.find(' '));
}

// The bytes of a file; empty when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// A scratch folder removed with everything in it when the test ends.
struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/snv-pki-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~TempDir() {
        if (!path.empty()) RunCommand("rm -rf '" + path + "'");
    }
    std::string Write(const std::string &name, const std::vector<uint8_t> &data) const {
        std::string file = path + "/" + name;
        FILE *f = std::fopen(file.c_str(), "wb");
        if (f != nullptr) {
            if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        }
        return file;
    }
};

// The subject Name and SubjectPublicKeyInfo of a certificate's DER, as a
// trust list takes a root; false when it does not decode.
inline bool RootNameAndKey(const std::vector<uint8_t> &der, std::vector<uint8_t> *name, std::vector<uint8_t> *key) {
    ListObject *cert = nullptr;
    const DecodedCertificate *dc = nullptr;
    bool ok = CertObjectNew(&cert) == 0 && CertObjectSetDer(cert, der.data(), der.size(), nullptr) == 0 &&
              CertObjectGetDer(nullptr, &dc, nullptr, cert) == 0;
    if (ok) {
        name->assign(dc->subject.data, dc->subject.data + dc->subject.length);
        key->assign(dc->subjectPublicKeyInfo.data, dc->subjectPublicKeyInfo.data + dc->subjectPublicKeyInfo.length);
    }
    CertObjectDestroy(&cert);
    return ok;
}
