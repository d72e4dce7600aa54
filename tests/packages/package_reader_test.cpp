// Package files: the reader's chunks over bytes that arrive in pieces, the
// bounds it holds every declared size to, the bytes the signature covers,
// and the whole check of a package with each of the ways it is refused.
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "pki/signer_trust.h"
#include "zem/packages/package_reader.h"

#include "tests/packages/package_fixture.h"

namespace {

using namespace packages;

// Reads the most significant byte first. There is no bounds check, so four bytes must exist from
// at on.
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
// The counterpart of Get32 for patching a finished package; at() throws if the offset lies outside
// it.
void Set32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The stream is closed before returning, so what the tests read afterwards must be held by check
// itself.
int32_t Check(const std::vector<uint8_t> &package, const PackageTrust &trust, PackageCheck *check) {
    KvlStream *s = KvlStreamOnBuffer(package.data(), package.size());
    int32_t rc = OpenPackage(s, trust, check);
    KvlStreamClose(s);
    return rc;
}

struct Collected {
    // Bytes received so far, by fork number.
    std::map<int, std::vector<uint8_t>> forks;
};
// Accepts every fork; 0 tells the reader to go on.
int32_t Begin(void *, int32_t, uint32_t) { return 0; }
// Appends, because the expanded bytes of one fork may come in several calls. The first write to a
// fork creates its entry.
int32_t Write(void *c, int32_t fork, const uint8_t *b, size_t n) {
    auto &v = static_cast<Collected *>(c)->forks[fork];
    v.insert(v.end(), b, b + n);
    return 0;
}

// Reads the whole package with `piece` more bytes arriving each time the
// reader asks to be called again; the expanded files in order.
int32_t ReadInPieces(const std::vector<uint8_t> &package, size_t piece, std::vector<std::vector<uint8_t>> *files,
                     int *waits) {
    // The stream holds the whole package from the start; arrival is simulated through r.arrived
    // alone, which the reader must respect.
    KvlStream *s = KvlStreamOnBuffer(package.data(), package.size());
    PackageReader r;
    PackageReaderOnStream(&r, s);
    r.size = 0; // the arriving stream does not know its size
    r.arrived = 0;
    *waits = 0;
    // Repeats the same call until it gives something other than "not yet". This works only if a
    // waiting call leaves the reader where it was. With 1200 bytes and pieces of 500, arrived goes
    // 0, 500, 1000, 1200.
    auto step = [&](auto &&call) {
        for (;;) {
            int32_t rc = call();
            if (rc != static_cast<int32_t>(kPackageNotYet)) return rc;
            // Everything has arrived and the reader still wants more, as with a truncated package:
            // the answer is handed back, or the loop would never end.
            if (r.arrived >= package.size()) return rc;
            ++*waits;
            r.arrived = std::min<uint64_t>(package.size(), r.arrived + piece);
        }
    };
    uint32_t h[7];
    KvlHandle handle = nullptr;
    // The calls follow the order of the chunks in the package, and after the first failure the
    // rest are skipped, so rc keeps the first error.
    int32_t rc = step([&] { return PackageOpen(&r); });
    if (rc == 0) rc = step([&] { return PackageReadInfo(&r, h, &handle); });
    KvlDisposeHandle(handle);
    uint32_t count = 0;
    if (rc == 0) rc = step([&] { return PackageReadFileList(&r, h, &handle); });
    // Saved at once, because the certificate and file reads below reuse h.
    count = h[1];
    KvlDisposeHandle(handle);
    if (rc == 0) rc = step([&] { return PackageReadSignature(&r, &handle); });
    KvlDisposeHandle(handle);
    if (rc == 0) rc = step([&] { return PackageReadCertificate(&r, h, &handle); });
    KvlDisposeHandle(handle);
    for (uint32_t i = 0; rc == 0 && i < count; ++i) {
        // Collects across the repeated calls of one file, so a call that answers "not yet" must
        // not have delivered bytes already; they would appear twice and the comparison would fail.
        Collected c;
        PackageFileSink sink{Begin, Write, &c};
        rc = step([&] { return PackageWriteOutFiles(&r, h, &sink, 1); });
        // Fork 0 holds the file's data. The lookup creates an empty entry if nothing was written,
        // so an empty file still takes its place in the list.
        files->push_back(c.forks[0]);
    }
    KvlStreamClose(s);
    return rc;
}

TEST(PackageCheck, AGoodPackagePassesTheWholeRule) {
    PackageSource source = Source();
    std::vector<uint8_t> package = SignedPackage(source);
    PackageCheck check;
    ASSERT_EQ(Check(package, Trust(), &check), 0) << check.reason;
    EXPECT_TRUE(check.silent);
    EXPECT_EQ(check.verdict, kSignerTrusted);
    EXPECT_EQ(check.signerName, kPublisher);
    EXPECT_EQ(check.info, source.info);
    ASSERT_EQ(check.files.size(), 2u);
    EXPECT_EQ(check.files[0], (std::pair<std::string, std::string>{"sample.so", "1.0"}));
    // The check leaves the position of the first FILE chunk, from which the files can be read
    // without walking the package again.
    EXPECT_EQ(check.filesAt, ChunkAt(package, "FILE"));
    // A silent package needs no question, so it is allowed even without a host hook.
    EXPECT_EQ(PackageInstallAllowed(check, nullptr, nullptr), 1);
}

// A signer valid past what 32-bit seconds count: its certificate carries
// GeneralizedTime, and its end is the last second the engine counts.
TEST(PackageCheck, ASignerValidPast2106PassesTheWholeRule) {
    // The first argument picks the certificates put into the package, the second the key that
    // signs; here they belong together.
    std::vector<uint8_t> package = SignedPackage(Source("longlived"), "longlived");
    PackageCheck check;
    ASSERT_EQ(Check(package, Trust(), &check), 0) << check.reason;
    EXPECT_TRUE(check.silent);
    // CertificateField takes DER bytes, while the fixture keeps its certificates as PEM.
    std::string cmd =
        "openssl x509 -in " + PkiFolder() + "/longlived.pem -outform DER -out " + PkiFolder() + "/longlived.der";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> der = ReadFile(PkiFolder() + "/longlived.der");
    CertificateFieldBuffer b{};
    ASSERT_EQ(CertificateField(der.data(), der.size(), 11, &b), 0);
    uint32_t notAfter = 0;
    // The field is a 4-byte integer in the machine's own byte order; copying it avoids reading a
    // byte buffer through a pointer of another type.
    std::memcpy(&notAfter, b.data, 4);
    // 8 hours are 8 * 3600 = 28800 seconds, so the expected value is 4294967295 - 28800 =
    // 4294938495.
    EXPECT_EQ(notAfter, UINT32_MAX - 28800u); // shown times are 8 hours behind
}

// Counts its calls through context, so a test can tell a package refused without asking from one
// that was put to the host.
int32_t SayYes(void *context, const PackageCheck &) {
    ++*static_cast<int *>(context);
    return 1;
}

// Each way a package falls short: its check result, whether it still goes
// to the host's question, and what a host that says yes gets.
TEST(PackageCheck, Refusals) {
    // Three days ahead, 259200 seconds: the expiry row moves the time of the check instead of
    // waiting for the certificate to end.
    const uint32_t later = static_cast<uint32_t>(std::time(nullptr)) + 3 * 86400;
    struct Row {
        const char *name;
        std::vector<uint8_t> package;
        PackageTrust trust;
        int32_t result;
        uint32_t verdict; // when result is 0
        bool asks;        // a yes from the host installs it
    };
    std::vector<Row> rows;
    PackageTrust trust = Trust();
    {
        std::vector<uint8_t> p = SignedPackage(Source());
        p[p.size() - 2] ^= 0x01; // one byte of the last file's data
        rows.push_back({"one flipped byte", p, trust, kPackageSignatureFailed, 0, false});
    }
    {
        std::vector<uint8_t> p = SignedPackage(Source());
        // 8 skips the chunk header; SIGN has no header of its own, so 5 lands inside the
        // signature. The contents stay unchanged, unlike in the row above.
        p[ChunkAt(p, "SIGN") + 8 + 5] ^= 0x80; // the signature itself
        rows.push_back({"flipped signature", p, trust, kPackageSignatureFailed, 0, false});
    }
    // The certificates stay those of the default signer while another key signs, so the signature
    // does not fit the key in the certificate.
    rows.push_back(
        {"signed by another key", SignedPackage(Source(), "other"), trust, kPackageSignatureFailed, 0, false});
    rows.push_back({"signer not under the root", SignedPackage(Source("stranger"), "stranger"), trust,
                    kPackageChainNotVerified, 0, false});
    {
        PackageTrust none = trust;
        // Without a root no chain can be verified, even for a package that is otherwise good.
        none.root.clear();
        rows.push_back({"no trusted root", SignedPackage(Source()), none, kPackageChainNotVerified, 0, false});
    }
    {
        PackageTrust t = trust;
        // The signature still matches and the chain still verifies, so the result is 0; the expiry
        // shows only in the verdict and the decision passes to the host.
        t.checkTime = later;
        rows.push_back(
            {"expired signer", SignedPackage(Source("shortlived"), "shortlived"), t, 0, kSignerExpired, true});
    }
    rows.push_back({"revoked signer", SignedPackage(Source("revoked"), "revoked"), trust, 0, kSignerRevoked, true});
    rows.push_back({"issuer not a CA", SignedPackage(Source("notca"), "notca"), trust, 0, kSignerIssuerNotCa, true});
    // The certificate is trusted, but its name is not the publisher's, so trust alone does not
    // make the install silent.
    rows.push_back(
        {"signer not the publisher", SignedPackage(Source("other"), "other"), trust, 0, kSignerTrusted, true});
    // Covers path separators of both kinds, a drive prefix, the dot names, Windows device names in
    // mixed case and with extensions, a trailing dot or space, a control character and the empty
    // name. The packages are properly signed, so the name alone causes the refusal.
    for (const char *bad : {"../evil.so", "/etc/evil", "sub/evil.so", "sub\\evil.so", "C:evil", "..", ".", "CON",
                            "nul.txt", "Com1.so", "lpt9", "evil.", "evil ", "tab\there", ""}) {
        PackageSource s = Source();
        s.files[0].name = bad;
        rows.push_back({"bad file name", SignedPackage(s), trust, kPackageBadFileName, 0, false});
    }
    {
        PackageSource s = Source();
        // One byte over the cap tests the limit itself. No valid signature is needed, since the
        // size is refused first.
        s.signatureSize = kPackageMaxSignature + 1;
        uint32_t start, end;
        rows.push_back({"oversized SIGN", BuildPackage(s, &start, &end), trust, kPackageTooLong, 0, false});
    }
    {
        // A file list long enough to push SIGN past the first block.
        PackageSource s = Source();
        // Forty names of more than 100 characters each put over 4000 bytes of text in front of
        // SIGN.
        for (int i = 0; i < 40; ++i) s.files.push_back({std::string(100, 'a') + std::to_string(i), "1", {1}, 0, 0});
        uint32_t start, end;
        std::vector<uint8_t> p = BuildPackage(s, &start, &end);
        // Makes sure the list really was long enough; if the block size or the format changed, the
        // row would otherwise test something else.
        ASSERT_GT(end, kPackageDigestBlock);
        rows.push_back({"SIGN past the first block", p, trust, kPackageSignOutsideBlock, 0, false});
    }
    {
        // INFO declares 100 bytes but its data expands to a megabyte.
        PackageSource s = Source();
        s.info = {std::string(1 << 20, 'z')};
        std::vector<uint8_t> p = SignedPackage(s);
        // 16 is the offset of the expanded size in the INFO header. The package is not signed
        // again: INFO is expanded before the signature is compared, so the inflate failure is what
        // comes back.
        Set32(p, ChunkAt(p, "INFO") + 8 + 16, 100);
        rows.push_back({"INFO bomb", p, trust, static_cast<int32_t>(kPackageInflateFailed), 0, false});
        // The same package with a declared size one over the cap: it fails with the same code,
        // although the limit broken is a different one.
        Set32(p, ChunkAt(p, "INFO") + 8 + 16, kPackageMaxText + 1);
        rows.push_back({"INFO past the cap", p, trust, static_cast<int32_t>(kPackageInflateFailed), 0, false});
    }
    {
        std::vector<uint8_t> p = SignedPackage(Source());
        // 4 is the offset of the certificate count in the CERT header; the certificate bytes
        // themselves remain in the chunk.
        Set32(p, ChunkAt(p, "CERT") + 8 + 4, 0);
        rows.push_back({"no certificates", p, trust, kPackageNoCertificate, 0, false});
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PackageCheck check;
        EXPECT_EQ(Check(row.package, row.trust, &check), row.result);
        // The result must be stored in check as well as returned, because the permission step sees
        // nothing but check.
        EXPECT_EQ(check.result, row.result);
        EXPECT_FALSE(check.silent);
        EXPECT_FALSE(check.reason.empty());
        // The verdict is compared only where the check got as far as judging the signer.
        if (row.result == 0) {
            EXPECT_EQ(check.verdict, row.verdict);
        }
        int asked = 0;
        EXPECT_EQ(PackageInstallAllowed(check, nullptr, nullptr), 0); // no host hook: refused
        EXPECT_EQ(PackageInstallAllowed(check, SayYes, &asked), row.asks ? 1 : 0);
        EXPECT_EQ(asked, row.asks ? 1 : 0); // a failed check is not even put to the host
    }
}

// A refusal says in words what failed: the toolkit's number goes with the
// words, a failure of the machinery under it has words only, and a signer
// who is not the publisher is named beside the publisher expected.
TEST(PackageCheck, RefusalsSayWhyInWords) {
    const PackageTrust trust = Trust();
    struct Row {
        const char *name;
        std::vector<uint8_t> package;
        PackageTrust trust;
        std::string reason;
    };
    std::vector<Row> rows;
    {
        std::vector<uint8_t> p = SignedPackage(Source());
        // Changes the same signature byte as the refusal test, this time to pin the wording and
        // the number 293.
        p[ChunkAt(p, "SIGN") + 8 + 5] ^= 0x80;
        rows.push_back({"flipped signature", p, trust,
                        "its signature does not match its contents, or its key cannot be read (293)"});
    }
    rows.push_back(
        {"signer not under the root", SignedPackage(Source("stranger"), "stranger"), trust,
         "its signer's certificates do not chain to the trusted root (or the root is no certificate) (324)"});
    // 64 bytes are enough for a form header, so it is the wrong identifier that is reported and
    // not missing data.
    rows.push_back({"not a package", std::vector<uint8_t>(64, 'x'), trust, "it is not an Annex package (-1)"});
    {
        PackageSource s = Source();
        s.info = {std::string(1 << 20, 'z')};
        std::vector<uint8_t> p = SignedPackage(s);
        // The failure comes from expanding the data, so the expected reason carries no number.
        Set32(p, ChunkAt(p, "INFO") + 8 + 16, 100);
        rows.push_back({"INFO bomb", p, trust, "its compressed data is damaged"});
    }
    {
        PackageTrust other = trust;
        other.publisher = "Someone Else";
        rows.push_back({"another publisher", SignedPackage(Source()), other,
                        std::string("the signer \"") + kPublisher + "\" is not the publisher \"Someone Else\""});
        // With the publisher empty no signer can match it, so even a good package is not silent,
        // and the words name the missing setting instead of the signer.
        other.publisher.clear();
        rows.push_back({"no publisher", SignedPackage(Source()), other,
                        "no publisher is named whose packages install without a question"});
    }
    for (const Row &row : rows) {
        PackageCheck check;
        // The return value is not compared here; the reason has to be filled in for failed checks
        // and for verdicts alike.
        Check(row.package, row.trust, &check);
        EXPECT_FALSE(check.silent) << row.name;
        EXPECT_EQ(check.reason, row.reason) << row.name;
    }
    // Machinery failures have no number a user could look up.
    for (uint32_t code : {0x80040002u, 0x80040014u, 0x800412E1u, 0x80040004u, 0x80040099u}) {
        // These codes have the top bit set and turn negative as int32_t. The last, ending in 0099,
        // is held to the same rule as the others.
        const std::string text = PackageResultText(static_cast<int32_t>(code));
        EXPECT_FALSE(PackageResultIsCode(static_cast<int32_t>(code))) << code;
        EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << text;
    }
    EXPECT_TRUE(PackageResultIsCode(kPackageSignatureFailed));
    // This code is negative too, shown as -1 above, so the sign alone does not separate codes
    // worth showing from machinery failures.
    EXPECT_TRUE(PackageResultIsCode(kPackageNotForm));
    // A code without words of its own gets a general sentence, still with its number.
    EXPECT_EQ(PackageResultText(412), "the package check failed (412)");
}

TEST(PackageReader, ArrivingInPiecesGivesTheSameFiles) {
    PackageSource source = Source();
    std::vector<uint8_t> package = SignedPackage(source);
    // One byte at a time stops the reader at every possible place, 7 falls out of step with the
    // 4-byte fields, 500 spans several fields at once, and the full size arrives in one go.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{500}, package.size()}) {
        SCOPED_TRACE(piece);
        std::vector<std::vector<uint8_t>> files;
        int waits = 0;
        ASSERT_EQ(ReadInPieces(package, piece, &files, &waits), 0);
        ASSERT_EQ(files.size(), source.files.size());
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i], source.files[i].data);
        // Proves that the reader really was interrupted, so that the equal files mean something.
        if (piece < package.size()) {
            EXPECT_GT(waits, 0);
        }
    }
    // Cut half-way: the reader keeps asking for more, and nothing is misread.
    std::vector<uint8_t> half(package.begin(), package.begin() + package.size() / 2);
    std::vector<std::vector<uint8_t>> files;
    int waits = 0;
    // A truncated package ends as "not yet" rather than as an error, because the reader cannot
    // tell a cut from a slow arrival.
    EXPECT_EQ(ReadInPieces(half, 64, &files, &waits), static_cast<int32_t>(kPackageNotYet));
}

TEST(PackageReader, DeclaredSizesAreHeldToWhatHoldsThem) {
    const std::vector<uint8_t> good = SignedPackage(Source());
    // All offsets come from the good package and stay valid for each row, since a patch overwrites
    // four bytes and moves nothing.
    const size_t info = ChunkAt(good, "INFO"), flst = ChunkAt(good, "FLST"), file = ChunkAt(good, "FILE");
    struct Row {
        const char *name;
        size_t at;
        uint32_t value;
        int32_t result; // of reading the whole package at once
    };
    // Offsets 0, 4 and 8 are the form's identifier, size and type. In a chunk, + 4 is its size and
    // + 8 starts its own header, so info + 8 + 20 is the stored size of INFO. The two identifier
    // rows differ from the right value in the last byte only. A count of 3 is one more than the
    // two files listed.
    const Row rows[] = {
        {"not RIFF", 0, 0x52494658, kPackageNotForm},
        {"not PCK2", 8, 0x50434B33, kPackageNotForm},
        {"form shorter than a chunk", 4, 20, kPackageTooLong},
        {"chunk past the form", info + 4, 0x7FFFFFF0, kPackageTooLong},
        {"INFO version", info + 8 + 4, 4, kPackageBadInfoVersion},
        {"INFO header shorter than known", info + 8, 20, kPackageTooLong},
        {"INFO header past its chunk", info + 8, 0xFFFF, kPackagePastChunk},
        {"INFO stored past its chunk", info + 8 + 20, 0xFFFF, kPackageTooLong},
        {"FLST count past its strings", flst + 8 + 4, 3, kPackageListPastChunk},
        {"FLST count huge", flst + 8 + 4, 0xFFFFFFFF, kPackageListPastChunk},
        {"FILE declares less than it holds", file + 8 + 12, 10, static_cast<int32_t>(kPackageInflateFailed)},
        {"FILE declares more than it holds", file + 8 + 12, 4000, static_cast<int32_t>(kPackageInflateFailed)},
        {"FILE fork past the cap", file + 8 + 12, kPackageMaxFileFork + 1, static_cast<int32_t>(kPackageInflateFailed)},
        {"FILE stored past its chunk", file + 8 + 20, 0xFFFF, kPackageTooLong},
        {"FILE absent fork with stored bytes", file + 8 + 24, 5, static_cast<int32_t>(kPackageInflateFailed)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> p = good;
        // The signature no longer fits, but ReadInPieces does not verify it, so the result comes
        // from the bounds alone.
        Set32(p, row.at, row.value);
        std::vector<std::vector<uint8_t>> files;
        int waits = 0;
        // The whole package arrives in one step, so "not yet" cannot hide the code expected.
        EXPECT_EQ(ReadInPieces(p, p.size(), &files, &waits), row.result);
    }
}

TEST(PackageDigest, ShortPackageIsOnePaddedBlock) {
    // The block: bytes before start - 1, then those from end on; where the
    // second read stops short, what the first read left (up to end), then zeros.
    std::vector<uint8_t> p(300);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so data copied to a
    // slightly wrong place is noticed.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
    const uint32_t start = 100, end = 150;
    std::vector<uint8_t> blocks;
    ASSERT_EQ(PackageSignedBytes(p, start, end, &blocks), 0);
    ASSERT_EQ(blocks.size(), kPackageDigestBlock);
    std::vector<uint8_t> expected(kPackageDigestBlock, 0);
    // Bytes 0 to 149 go to the front of the block, the signature's own range included.
    std::copy(p.begin(), p.begin() + end, expected.begin());             // first read
    // Bytes 150 to 299 land at 99 to 248 and cover the signature's range from 99 on; from 249 the
    // block stays zero.
    std::copy(p.begin() + end, p.end(), expected.begin() + (start - 1)); // second read
    EXPECT_EQ(blocks, expected);

    // Two blocks: the second is a plain read whose short tail keeps the first block's bytes.
    std::vector<uint8_t> q(5000);
    // Another multiplier gives other bytes, so anything left in blocks by the first half of the
    // test would not match.
    for (size_t i = 0; i < q.size(); ++i) q[i] = static_cast<uint8_t>(i * 13 + 5);
    ASSERT_EQ(PackageSignedBytes(q, start, end, &blocks), 0);
    ASSERT_EQ(blocks.size(), 2u * kPackageDigestBlock);
    // The second read fills the block from position 99, taking block - 99 bytes from offset 150
    // on, so the stream then stands at block + 51.
    const size_t secondAt = end + (kPackageDigestBlock + 1 - start); // where the stream stood
    for (size_t i = 0; i < q.size() - secondAt; ++i) ASSERT_EQ(blocks[kPackageDigestBlock + i], q[secondAt + i]);
    // The rest of the second block repeats the first block's bytes at the same positions: the
    // buffer is not cleared between reads, and a signature made over a zeroed tail would not
    // match.
    for (size_t i = q.size() - secondAt; i < kPackageDigestBlock; ++i)
        ASSERT_EQ(blocks[kPackageDigestBlock + i], blocks[i]);

    // The range ends at 4200, past the first block, and is refused although the data is long
    // enough.
    EXPECT_EQ(PackageSignedBytes(q, 4000, 4200, &blocks), kPackageSignOutsideBlock);
    // The vector still held two blocks from the call before, so a refusal has to empty it.
    EXPECT_TRUE(blocks.empty());
}

TEST(PackageFileNames, PlainBaseNamesOnly) {
    // Near misses of the forbidden names: dots that are not the whole name or at its end, a word
    // that merely begins with CON, and com0 and lpt, which are not device names.
    for (const char *ok : {"sample.so", "a", "..a", "a..b", "CONSOLE.txt", "com0", "lpt", "name with space.so"})
        EXPECT_TRUE(PackageFileNameSafe(ok, std::strlen(ok))) << ok;
    // The longest permitted name and one character more, to pin the limit on both sides.
    std::string longest(kPackageMaxName, 'n'), tooLong(kPackageMaxName + 1, 'n');
    EXPECT_TRUE(PackageFileNameSafe(longest.c_str(), longest.size()));
    EXPECT_FALSE(PackageFileNameSafe(tooLong.c_str(), tooLong.size()));
    // The length 3 is passed explicitly; strlen would stop at the zero and see the harmless name
    // "a".
    const char nul[] = "a\0b";
    EXPECT_FALSE(PackageFileNameSafe(nul, 3));
}

TEST(CertificateFields, OfTheSigner) {
    std::string cmd = "openssl x509 -in " + PkiFolder() + "/good.pem -outform DER -out " + PkiFolder() + "/good.der";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> der = ReadFile(PkiFolder() + "/good.der");
    CertificateFieldBuffer b{};
    // Field 1 is the signer's name, the same text that is compared with the publisher.
    ASSERT_EQ(CertificateField(der.data(), der.size(), 1, &b), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.data), b.length), kPublisher);
    EXPECT_EQ(b.produced, 1u);
    ASSERT_EQ(CertificateField(der.data(), der.size(), 6, &b), 0);
    // The serial number comes as zero-terminated lower-case hex text, two digits to the byte: 11
    // is "0b".
    EXPECT_STREQ(reinterpret_cast<char *>(b.data), "0b"); // serial 11
    ASSERT_EQ(CertificateField(der.data(), der.size(), 7, &b), 0);
    uint32_t version;
    std::memcpy(&version, b.data, 4);
    EXPECT_EQ(version, 2u); // the stored value of a version 3 certificate
    // A field that is known but empty succeeds with length 0, unlike the unknown numbers 2 and 14
    // below, which are errors.
    ASSERT_EQ(CertificateField(der.data(), der.size(), 12, &b), 0);
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(CertificateField(der.data(), der.size(), 2, &b), kPackageNoSuchField);
    EXPECT_EQ(CertificateField(der.data(), der.size(), 14, &b), kPackageNoSuchField);
    // Without certificate bytes the missing certificate is reported, even though field 1 exists.
    EXPECT_EQ(CertificateField(nullptr, 0, 1, &b), kPackageNoCertificate);
}

} // namespace

// The fuzz target's seeds are real packages under its own root: they must
// keep passing the whole check, or the fuzzer stops reaching the signature.
#include "fuzz/package_fuzz_root.h"

namespace {

TEST(PackageCheck, FuzzSeedsPassUnderTheFuzzRoot) {
    for (const char *name : {"seed_small_1", "seed_many_1", "seed_large_1"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> seed = ReadFile(std::string(SNV_SOURCE_DIR) + "/fuzz/corpus/package_reader_fuzz/" + name);
        ASSERT_GT(seed.size(), 2u);
        // The first two bytes of a seed are not part of the package; the size check above keeps
        // this range valid and not empty.
        std::vector<uint8_t> package(seed.begin() + 2, seed.end());
        PackageTrust trust;
        trust.root.assign(kPackageFuzzRoot, kPackageFuzzRoot + sizeof kPackageFuzzRoot);
        trust.publisher = kPublisher;
        // A fixed time keeps the outcome independent of the day on which the test runs.
        trust.checkTime = 2000000000u;
        PackageCheck check;
        EXPECT_EQ(Check(package, trust, &check), 0);
        EXPECT_TRUE(check.silent) << check.reason;
        // The test root does not vouch for them.
        EXPECT_EQ(Check(package, Trust(), &check), kPackageChainNotVerified);
    }
}

} // namespace

namespace {

// An Annex walking a package chunk by chunk gets what the check reads.
TEST(PackageServices, AnAnnexReadsThePackageChunkByChunk) {
    PackageSource source = Source();
    std::vector<uint8_t> package = SignedPackage(source);
    KvlStream *s = KvlStreamOnBuffer(package.data(), package.size());
    PackageReader r;
    PackageReaderOnStream(&r, s);
    uint32_t h[7] = {};
    KvlHandle handle = nullptr;
    // The argument after h is the room for the chunk's header in bytes. The form itself has no
    // data to hand out, so the handle stays null.
    EXPECT_EQ(ReadPackageChunkForAnnex(&r, kPackageTag('R', 'I', 'F', 'F'), h, 0, &handle), 0);
    EXPECT_EQ(handle, nullptr);
    // A header too small for the chunk is refused before anything is read.
    EXPECT_EQ(ReadPackageChunkForAnnex(&r, kPackageTag('I', 'N', 'F', 'O'), h, 20, &handle),
              static_cast<int32_t>(kPackageBadArgument));
    // Succeeds right after the refused call with 20 bytes, which shows that the refusal did not
    // move the reader past INFO.
    ASSERT_EQ(ReadPackageChunkForAnnex(&r, kPackageTag('I', 'N', 'F', 'O'), h, 24, &handle), 0);
    ASSERT_NE(handle, nullptr);
    const std::string info(static_cast<const char *>(KvlHandleData(handle)), KvlGetHandleSize(handle));
    // The data comes back expanded, with each string closed by a zero byte, the last one included.
    EXPECT_EQ(info, source.info[0] + '\0' + source.info[1] + '\0' + source.info[2] + '\0');
    KvlDisposeHandle(handle);
    // Eight bytes are two header words; the second is the number of files.
    ASSERT_EQ(ReadPackageChunkForAnnex(&r, kPackageTag('F', 'L', 'S', 'T'), h, 8, &handle), 0);
    EXPECT_EQ(h[1], source.files.size());
    KvlDisposeHandle(handle);
    // SIGN has no header, so a room of 0 is enough and the handle holds just the signature.
    ASSERT_EQ(ReadPackageChunkForAnnex(&r, kPackageTag('S', 'I', 'G', 'N'), h, 0, &handle), 0);
    EXPECT_EQ(KvlGetHandleSize(handle), source.signatureSize);
    KvlDisposeHandle(handle);
    ASSERT_EQ(ReadPackageChunkForAnnex(&r, kPackageTag('C', 'E', 'R', 'T'), h, 12, &handle), 0);
    const std::vector<uint8_t> certs(static_cast<const uint8_t *>(KvlHandleData(handle)),
                                     static_cast<const uint8_t *>(KvlHandleData(handle)) + KvlGetHandleSize(handle));
    EXPECT_EQ(certs, source.certificates);
    KvlDisposeHandle(handle);
    // A tag the service does not read: nothing, and the reader stays put.
    const uint64_t next = r.next;
    EXPECT_EQ(ReadPackageChunkForAnnex(&r, kPackageTag('F', 'I', 'L', 'E'), h, 28, &handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(r.next, next);
    KvlStreamClose(s);
}

struct CopyScratch : ScratchFolder {
    CopyScratch() {
        // The process id keeps test runs that overlap in separate folders.
        path = (std::filesystem::temp_directory_path() / ("snv-copy-" + std::to_string(getpid()))).string();
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
};

// The FILE chunks of a package copied one after another into files, and
// each way a copy is refused, the file it would replace left as it was.
TEST(PackageServices, FileChunksAreCopiedIntoFiles) {
    CopyScratch dir;
    PackageSource source = Source();
    std::vector<uint8_t> package = SignedPackage(source);
    const size_t file = ChunkAt(package, "FILE");
    ASSERT_NE(file, 0u);
    {
        KvlStream *s = KvlStreamOnBuffer(package.data(), package.size());
        // One seek is enough: each copy leaves the stream where the next can begin, so the loop
        // reads the files in package order.
        KvlStreamSeek(s, file);
        for (size_t i = 0; i < source.files.size(); ++i) {
            const std::string out = dir.path + "/" + source.files[i].name;
            // Both the bytes arrived and the limit are the whole package, so neither can stop the
            // copy.
            ASSERT_EQ(PackageCopyFileChunk(s, package.size(), package.size(), out.c_str()), 0) << i;
            EXPECT_EQ(ReadFile(out), source.files[i].data) << i;
        }
        // The stream may stand before the pad byte of an odd chunk, so the position is rounded up
        // to even: 1001 becomes 1002, and 1000 stays.
        EXPECT_EQ((KvlStreamTell(s) + 1) & ~uint64_t{1}, package.size()); // after the last chunk and its pad
        KvlStreamClose(s);
    }

    std::vector<uint8_t> badHeader = package;
    // The first word of the FILE header is its own length; 24 instead of 28 makes it a header the
    // copier does not accept.
    Set32(badHeader, file + 8, 24);
    std::vector<uint8_t> damaged = package;
    // 8 bytes of chunk header and 28 of FILE header come first, so this changes the fifth byte of
    // the stored data.
    damaged[file + 8 + 28 + 4] ^= 0xFF; // inside the compressed data fork
    struct Row {
        const char *what;
        const std::vector<uint8_t> *bytes;
        size_t at; // where the stream stands
        uint64_t arrived;
        uint64_t limit;
        int32_t rc;
    };
    const uint64_t all = package.size();
    const uint32_t fileSize = Get32(package, file + 4);
    // file + 4 ends inside the 8-byte chunk header, and half of fileSize ends inside the chunk.
    // The limit row stops one byte before the chunk does, the smallest possible overrun.
    const Row rows[] = {
        {"header not arrived", &package, file, file + 4, all, static_cast<int32_t>(kPackageNotYet)},
        {"data not arrived", &package, file, file + 8 + fileSize / 2, all, static_cast<int32_t>(kPackageNotYet)},
        {"past the limit", &package, file, all, file + 8 + fileSize - 1, kPackageChunkPastLimit},
        {"not a FILE chunk", &package, ChunkAt(package, "CERT"), all, all, kPackageChunkNotFile},
        {"header length not 28", &badHeader, file, all, all, kPackageChunkBadFileHeader},
        {"damaged data", &damaged, file, all, all, static_cast<int32_t>(kPackageInflateFailed)},
    };
    const std::string out = dir.path + "/kept";
    const std::vector<uint8_t> before{'o', 'l', 'd'};
    for (const Row &row : rows) {
        // Written anew for each row, so one failing row cannot spoil the next.
        WriteFile(out, before);
        KvlStream *s = KvlStreamOnBuffer(row.bytes->data(), row.bytes->size());
        KvlStreamSeek(s, row.at);
        EXPECT_EQ(PackageCopyFileChunk(s, row.arrived, row.limit, out.c_str()), row.rc) << row.what;
        if (row.rc == static_cast<int32_t>(kPackageNotYet)) {
            // A copy that has to wait puts the stream back at the chunk, so the caller can make
            // the same call again once more has arrived.
            EXPECT_EQ(KvlStreamTell(s), row.at) << row.what;
        }
        EXPECT_EQ(ReadFile(out), before) << row.what;
        KvlStreamClose(s);
        // Nothing but the file itself is left in the folder.
        size_t entries = 0;
        // Counts everything except the kept file. The files copied in the first part are still
        // there, so any number above theirs means a temporary file was left behind.
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            entries += e.path().filename() == "kept" ? 0 : 1;
        EXPECT_EQ(entries, source.files.size()) << row.what;
    }
    EXPECT_EQ(PackageCopyFileChunk(nullptr, 0, 0, out.c_str()), static_cast<int32_t>(kPackageNullArgument));
}

} // namespace
