// Signed packages for the tests: a root, signers below it and below a
// stranger root, made once per run with the openssl tool in a scratch
// folder, and packages built by the engine's writer and signed by openssl
// over the bytes the engine says the signature covers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "zem/packages/package_signature.h"
#include "zem/packages/package_writer.h"

namespace packages {

inline std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

constexpr const char *kPublisher = "Scenova Test Publisher";

// Signers (each NAME.key and NAME.p7, the certificates-only message of its
// chain, signer first):
//   good       below root, the publisher's name
//   other      below root, another name
//   stranger   below a root the engine does not trust
//   revoked    below root, revoked by a list carried in its message
//   notca      below an issuer that is not a CA
//   shortlived below root, valid for one day from now
//   expired    below root, valid only in 2020
//   longlived  below root, valid for 45,000 days (past 2106, a GeneralizedTime)
struct ScratchFolder {
    std::string path;
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

inline const std::string &PkiFolder() {
    static ScratchFolder scratch;
    static std::string folder = [] {
        std::string dir =
            (std::filesystem::temp_directory_path() / ("snv-packages-pki-" + std::to_string(getpid()))).string();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string script = R"SH(
set -e
cd "$1"
q() { openssl "$@" >/dev/null 2>&1; }
printf '[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n[dn]\n' > req.cnf
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > ca.ext
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=digitalSignature\n' > leaf.ext
printf '[ca]\ndefault_ca=d\n[d]\ndir=.\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha1\npolicy=p\nunique_subject=no\ndefault_crl_days=30\nstring_mask=default\n[p]\ncommonName=supplied\n' > ca.cnf
: > index.txt
echo 1000 > serial
root() { q req -x509 -config req.cnf -newkey rsa:1024 -nodes -keyout $1.key -out $1.pem -subj "/CN=$2" -days 3650 -sha1 -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"; }
csr() { q req -new -config req.cnf -newkey rsa:1024 -nodes -keyout $1.key -out $1.csr -subj "/CN=$2"; }
issue() { q x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -set_serial $3 -sha1 -days $4 -extfile $5 -out $1.pem; }
root root "Test Root"
root strangeroot "Stranger Root"
csr good "Scenova Test Publisher"; issue good root 11 3650 leaf.ext
csr other "Some Other Maker"; issue other root 12 3650 leaf.ext
csr stranger "Scenova Test Publisher"; issue stranger strangeroot 13 3650 leaf.ext
csr shortlived "Scenova Test Publisher"; issue shortlived root 14 1 leaf.ext
csr longlived "Scenova Test Publisher"; issue longlived root 17 45000 leaf.ext
csr mid "Not A CA"; issue mid root 15 3650 leaf.ext
csr notca "Scenova Test Publisher"; issue notca mid 16 3650 leaf.ext
csr revoked "Scenova Test Publisher"
q ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in revoked.csr -out revoked.pem -notext -days 3650 -extfile leaf.ext
q ca -config ca.cnf -cert root.pem -keyfile root.key -revoke revoked.pem
q ca -config ca.cnf -cert root.pem -keyfile root.key -gencrl -out crl.pem
csr expired "Scenova Test Publisher"
q ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in expired.csr -out expired.pem -notext -startdate 20200101000000Z -enddate 20201231000000Z -extfile leaf.ext
q x509 -in root.pem -outform DER -out root.der
q x509 -in strangeroot.pem -outform DER -out strangeroot.der
for s in good other shortlived longlived expired; do cat $s.pem root.pem > $s.chain; q crl2pkcs7 -nocrl -certfile $s.chain -outform DER -out $s.p7; done
cat stranger.pem strangeroot.pem > stranger.chain; q crl2pkcs7 -nocrl -certfile stranger.chain -outform DER -out stranger.p7
cat notca.pem mid.pem root.pem > notca.chain; q crl2pkcs7 -nocrl -certfile notca.chain -outform DER -out notca.p7
cat revoked.pem root.pem > revoked.chain; q crl2pkcs7 -in crl.pem -certfile revoked.chain -outform DER -out revoked.p7
)SH";
        WriteFile(dir + "/make.sh", std::vector<uint8_t>(script.begin(), script.end()));
        int rc = std::system(("sh " + dir + "/make.sh " + dir).c_str());
        if (rc != 0) ADD_FAILURE() << "openssl could not make the test certificates";
        scratch.path = dir;
        return dir;
    }();
    return folder;
}

inline PackageTrust Trust() {
    PackageTrust t;
    t.root = ReadFile(PkiFolder() + "/root.der");
    t.publisher = kPublisher;
    return t;
}

// Signs the bytes with NAME.key through openssl (SHA-1 with RSA, PKCS #1 v1.5).
inline std::vector<uint8_t> OpensslSign(const std::string &signer, const std::vector<uint8_t> &bytes) {
    static int counter = 0;
    const std::string base = PkiFolder() + "/blob" + std::to_string(++counter);
    WriteFile(base, bytes);
    std::string cmd = "openssl dgst -sha1 -sign " + PkiFolder() + "/" + signer + ".key -out " + base + ".sig " + base +
                      " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "openssl could not sign";
    return ReadFile(base + ".sig");
}

inline PackageSource Source(const std::string &signer = "good") {
    PackageSource s;
    s.info = {"Sample", "Sample Annex", "A sample Annex package"};
    s.files.push_back({"sample.so", "1.0", std::vector<uint8_t>(3000, 'A'), 0, 0});
    s.files.push_back({"sample.txt", "1.0", std::vector<uint8_t>{'h', 'i', '\n'}, 0, 0});
    s.certificates = ReadFile(PkiFolder() + "/" + signer + ".p7");
    s.signatureSize = 128;
    return s;
}

// A package signed by the signer's key (keySigner, when given, signs instead).
inline std::vector<uint8_t> SignedPackage(const PackageSource &source, const std::string &keySigner = "good") {
    uint32_t start = 0, end = 0;
    std::vector<uint8_t> package = BuildPackage(source, &start, &end);
    std::vector<uint8_t> covered;
    EXPECT_EQ(PackageSignedBytes(package, start, end, &covered), 0);
    EXPECT_TRUE(PackageSetSignature(&package, start, end, OpensslSign(keySigner, covered)));
    return package;
}

// Where a chunk's header starts in a package, 0 when it has none.
inline size_t ChunkAt(const std::vector<uint8_t> &package, const char *tag) {
    for (size_t at = 12; at + 8 <= package.size();) {
        if (std::memcmp(package.data() + at, tag, 4) == 0) return at;
        const uint32_t size = (uint32_t{package[at + 4]} << 24) | (uint32_t{package[at + 5]} << 16) |
                              (uint32_t{package[at + 6]} << 8) | package[at + 7];
        at += 8 + size + (size & 1);
    }
    return 0;
}

} // namespace packages
