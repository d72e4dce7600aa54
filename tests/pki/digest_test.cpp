/*
 * Checks MD2, MD5 and SHA-1 through three entrances: the one-shot functions, the init, update and
 * final calls on a context, and the method tables with their size and room rules. Expected values
 * come from published vectors, from another route through the same code, or from the openssl tool.
 * The SHA-1 implementation is a selection shared by the whole program, so tests that switch it
 * hold a guard which puts the earlier choice back. Random data comes from fixed seeds, so a
 * failure can be repeated.
 */
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "pki/digest.h"

#include "tests/pki/pki_support.h"

namespace {

// Failure messages print these as numbers: 0 for MD2, 1 for MD5 and 2 for SHA-1.
enum Which { kMd2, kMd5, kSha1 };

std::string OneShot(Which which, const std::string &text) {
    uint8_t out[20];
    switch (which) {
    case kMd2: Md2Digest(text.data(), text.size(), out); return Hex(out, 16);
    case kMd5: Md5Digest(text.data(), text.size(), out); return Hex(out, 16);
    case kSha1: Sha1Digest(text.data(), text.size(), out); return Hex(out, 20);
    }
    // Reached only with a value outside the enum; the empty text then matches no expected digest.
    return {};
}

// Feeds the data in pieces of `piece` bytes through one context.
std::string Pieces(Which which, const std::vector<uint8_t> &data, size_t piece) {
    uint8_t out[20];
    Md2Context m2;
    Md5Context m5;
    Sha1Context s1;
    Md2Init(&m2);
    Md5Init(&m5);
    Sha1Init(&s1);
    // `piece` must not be 0, or the loop would never advance. Empty data skips the loop, so final
    // runs on a freshly initialised context.
    for (size_t at = 0; at < data.size(); at += piece) {
        // The last piece may be short: 65 bytes in pieces of 64 go in as 64 and then 1.
        size_t n = std::min(piece, data.size() - at);
        if (which == kMd2) Md2Update(&m2, data.data() + at, n);
        if (which == kMd5) Md5Update(&m5, data.data() + at, n);
        if (which == kSha1) Sha1Update(&s1, data.data() + at, n);
    }
    if (which == kMd2) Md2Final(&m2, out);
    if (which == kMd5) Md5Final(&m5, out);
    if (which == kSha1) Sha1Final(&s1, out);
    return Hex(out, which == kSha1 ? 20 : 16);
}

// Both texts must be defined above kStandardVectors, which copies them while the program's statics
// are initialised in order of definition. Their lengths matter too: 80 bytes run past one 64-byte
// block, and 62 bytes fit in one but leave no room there for MD5's padding and 8-byte length.
const std::string kDigits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Vector {
    Which which;
    std::string text;
    const char *hex;
};

// The test suites published with each algorithm's standard.
const Vector kStandardVectors[] = {
    {kMd2, "", "8350e5a3e24c153df2275c9f80692773"},
    {kMd2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {kMd2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {kMd2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {kMd2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {kMd2, kAlnum, "da33def2a42df13975352846c30338cd"},
    {kMd2, kDigits, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {kMd5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {kMd5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {kMd5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {kMd5, kDigits, "57edf4a22be3c955ac49da2e2107b67a"},
    {kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {kSha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {kSha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

// Every SHA-1 test runs once per path this processor has.
std::vector<Sha1Path> Sha1Paths() {
    // The portable path is always listed and comes first, so a list shorter than two means there
    // is nothing to compare it with.
    std::vector<Sha1Path> paths{kSha1Portable};
    if (Sha1HardwareAvailable()) paths.push_back(kSha1Hardware);
    if (Sha1VectorAvailable()) paths.push_back(kSha1Vector);
    return paths;
}

// Reads the active path when constructed and selects it again when the scope ends. This also
// covers a failed ASSERT, which returns from the test early, so later tests do not inherit a path
// chosen here.
struct PathGuard {
    Sha1Path saved = Sha1ActivePath();
    ~PathGuard() { Sha1SelectPath(saved); }
};

TEST(Digests, StandardVectors) {
    PathGuard guard;
    for (Sha1Path path : Sha1Paths()) {
        ASSERT_TRUE(Sha1SelectPath(path));
        // The whole table runs for each path, so the MD2 and MD5 rows are simply repeated; only
        // the SHA-1 rows depend on the selection.
        for (const Vector &v : kStandardVectors) {
            EXPECT_EQ(OneShot(v.which, v.text), v.hex)
                << "digest " << v.which << " of " << v.text.size() << " bytes, sha1 path " << path;
        }
    }
}

TEST(Digests, PiecesEqualOneShot) {
    std::mt19937 rng(27);
    PathGuard guard;
    // Lengths around the block boundaries and the length-field boundary.
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 4095u, 10000u}) {
        std::vector<uint8_t> data(length);
        for (auto &b : data) b = static_cast<uint8_t>(rng());
        for (Sha1Path path : Sha1Paths()) {
            ASSERT_TRUE(Sha1SelectPath(path));
            for (Which which : {kMd2, kMd5, kSha1}) {
                // A piece longer than the data gives a single update. The added 1 also keeps the
                // step above zero when the data is empty.
                std::string whole = Pieces(which, data, data.size() + 1);
                for (size_t piece : {1u, 63u, 64u, 65u, 4096u})
                    EXPECT_EQ(Pieces(which, data, piece), whole)
                        << "digest " << which << ", " << length << " bytes in pieces of " << piece << ", path " << path;
            }
        }
    }
}

TEST(Digests, Sha1PathsAgreeOnRandomInputs) {
    if (Sha1Paths().size() < 2) GTEST_SKIP() << "this processor has neither SHA nor SSSE3 instructions";
    PathGuard guard;
    std::mt19937 rng(180);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data(rng() % 3000);
        for (auto &b : data) b = static_cast<uint8_t>(rng());
        uint8_t portable[20], other[20];
        // The portable result is the reference and must be computed before the loop changes the
        // selection. The loop then visits the portable path once more along with the others.
        Sha1SelectPath(kSha1Portable);
        Sha1Digest(data.data(), data.size(), portable);
        for (Sha1Path path : Sha1Paths()) {
            ASSERT_TRUE(Sha1SelectPath(path));
            ASSERT_EQ(Sha1ActivePath(), path);
            Sha1Digest(data.data(), data.size(), other);
            ASSERT_EQ(Hex(portable, 20), Hex(other, 20)) << data.size() << " bytes, path " << path;
        }
    }
}

// No context is initialised a second time: each second digest is right only if final left the
// context as init does. MD5 and SHA-1 first take unrelated text, so leftover state would show
// against the known digest of "abc".
TEST(Digests, FinalResetsTheContext) {
    Md2Context m2;
    Md5Context m5;
    Sha1Context s1;
    uint8_t first[20], second[20];
    Md2Init(&m2);
    Md2Update(&m2, "abc", 3);
    Md2Final(&m2, first);
    Md2Update(&m2, "abc", 3);
    Md2Final(&m2, second);
    EXPECT_EQ(Hex(second, 16), Hex(first, 16));
    Md5Init(&m5);
    Md5Update(&m5, "junk that must not leak", 23);
    Md5Final(&m5, first);
    Md5Update(&m5, "abc", 3);
    Md5Final(&m5, second);
    EXPECT_EQ(Hex(second, 16), "900150983cd24fb0d6963f7d28e17f72");
    Sha1Init(&s1);
    Sha1Update(&s1, "junk", 4);
    Sha1Final(&s1, first);
    Sha1Update(&s1, "abc", 3);
    Sha1Final(&s1, second);
    EXPECT_EQ(Hex(second, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The byte count is split over two words; a count just below 2^32 bytes must
// carry into the high word, and the bit length written by MD5 must carry too.
TEST(Digests, LengthCountsCarryIntoTheHighWord) {
    Sha1Context s1;
    Sha1Init(&s1);
    // SHA-1 keeps a count of bytes with the low word in count[1]: 0xFFFFFFC0 + 64 is 2^32, so the
    // low word becomes 0 and count[0] becomes 1. Setting the field directly avoids digesting 4 GB.
    s1.count[1] = 0xFFFFFFC0u; // a whole number of blocks already digested
    uint8_t block[64] = {};
    Sha1Update(&s1, block, 64);
    EXPECT_EQ(s1.count[0], 1u);
    EXPECT_EQ(s1.count[1], 0u);

    Md5Context m5;
    Md5Init(&m5);
    // MD5 counts bits and keeps the low word first, the reverse of SHA-1. A 64-byte block adds
    // 512: 0xFFFFFE00 + 512 is 2^32, which leaves count[0] at 0 and carries 1 into count[1].
    m5.count[0] = 0xFFFFFE00u; // 2^32 - 512 bits: a whole number of blocks
    Md5Update(&m5, block, 64);
    EXPECT_EQ(m5.count[1], 1u);
    EXPECT_EQ(m5.count[0], 0u);
}

struct MethodCase {
    const char *name;
    const AlgorithmMethod *method;
    // The context size is part of what is tested: callers allocate that many raw bytes and pass
    // them to init, as the test below does.
    uint32_t contextSize, outputSize;
    const char *abc;
};

const MethodCase kMethods[] = {
    {"md2", &AlgorithmMethodMd2, 52, 16, "da853b0d3f88d99b30283a69e6ded6bb"},
    {"md5", &AlgorithmMethodMd5, 88, 16, "900150983cd24fb0d6963f7d28e17f72"},
    {"sha1", &AlgorithmMethodSha1, 92, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
};

TEST(DigestMethods, SizesDigestAndRoomRule) {
    for (const MethodCase &m : kMethods) {
        SCOPED_TRACE(m.name);
        uint32_t size = 0;
        ASSERT_EQ(m.method->contextSize(&size, nullptr), 0);
        EXPECT_EQ(size, m.contextSize);
        // The input length 12345 is arbitrary; a digest's output size does not depend on it.
        ASSERT_EQ(m.method->outputSize(&size, 12345, nullptr), 0);
        EXPECT_EQ(size, m.outputSize);
        EXPECT_EQ(m.method->blockSize, nullptr);

        std::vector<uint8_t> context(m.contextSize);
        ASSERT_EQ(m.method->init(context.data(), nullptr, nullptr), 0);
        ASSERT_EQ(
            m.method->update(context.data(), nullptr, nullptr, 0, reinterpret_cast<const uint8_t *>("abc"), 3, nullptr),
            0);
        // Too little room: code 10, and the context still holds "abc".
        uint8_t out[32];
        uint32_t outLength = 999;
        // One byte less than the digest needs is the closest failing case: 15 for MD2 and MD5, 19
        // for SHA-1.
        EXPECT_EQ(m.method->final(context.data(), out, &outLength, m.outputSize - 1, nullptr), 10);
        // The 16-byte digests report their length before the check, SHA-1 only after it.
        EXPECT_EQ(outLength, m.outputSize == 16 ? 16u : 999u);
        outLength = 0;
        ASSERT_EQ(m.method->final(context.data(), out, &outLength, m.outputSize, nullptr), 0);
        EXPECT_EQ(outLength, m.outputSize);
        EXPECT_EQ(Hex(out, outLength), m.abc);
        // Final reset the context: the same digest comes again.
        m.method->update(context.data(), nullptr, nullptr, 0, reinterpret_cast<const uint8_t *>("abc"), 3, nullptr);
        // Here the room is 32 bytes, more than any of these digests needs; outLength must still
        // report the digest's own size, because the next check formats that many bytes.
        ASSERT_EQ(m.method->final(context.data(), out, &outLength, sizeof out, nullptr), 0);
        EXPECT_EQ(Hex(out, outLength), m.abc);
    }
}

// Random files of several sizes against the openssl command-line tool.
TEST(Digests, RandomFilesMatchOpenssl) {
    if (!OpensslAvailable()) GTEST_SKIP() << "the openssl command-line tool is not installed";
    std::mt19937 rng(1321);
    PathGuard guard;
    TempDir dir;
    // Asked once before the loop, since an openssl build may lack MD2; the MD5 and SHA-1
    // comparisons run either way.
    const bool md2 = OpensslHasDigest("md2");
    if (!md2) std::printf("note: this openssl offers no md2; md2 is checked against its standard vectors only\n");
    for (size_t length : {0u, 1u, 64u, 1000u, 65536u, 1000003u}) {
        std::vector<uint8_t> data(length);
        for (auto &b : data) b = static_cast<uint8_t>(rng());
        std::string path = dir.Write("random-" + std::to_string(length), data);
        uint8_t out[20];
        Md5Digest(data.data(), data.size(), out);
        EXPECT_EQ(Hex(out, 16), OpensslDigest("md5", path)) << length;
        // The MD5 digest above is done once per file, while SHA-1 is repeated for each path
        // against the same openssl result.
        for (Sha1Path p : Sha1Paths()) {
            Sha1SelectPath(p);
            Sha1Digest(data.data(), data.size(), out);
            EXPECT_EQ(Hex(out, 20), OpensslDigest("sha1", path)) << length << " path " << p;
        }
        if (md2) {
            Md2Digest(data.data(), data.size(), out);
            EXPECT_EQ(Hex(out, 16), OpensslDigest("md2", path)) << length;
        }
    }
}

} // namespace
