// Digests of arbitrary bytes: fed in pieces whose sizes the input chooses,
// each digest must equal its one-shot value, and every SHA-1 path the
// processor has must agree with the portable one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pki/digest.h"

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t step = data[0];
    ++data;
    --size;
    uint8_t whole2[16], whole5[16], whole1[20], piece2[16], piece5[16], piece1[20];
    Md2Digest(data, size, whole2);
    Md5Digest(data, size, whole5);
    Sha1SelectPath(kSha1Portable);
    Sha1Digest(data, size, whole1);
    for (Sha1Path path : {kSha1Hardware, kSha1Vector}) {
        if (!Sha1SelectPath(path)) continue;
        uint8_t other[20];
        Sha1Digest(data, size, other);
        Check(std::memcmp(other, whole1, 20) == 0);
    }
    Md2Context m2;
    Md5Context m5;
    Sha1Context s1;
    Md2Init(&m2);
    Md5Init(&m5);
    Sha1Init(&s1);
    // Piece sizes cycle through 0 .. step + 1, so empty updates happen too.
    size_t at = 0, n = 0;
    while (at < size) {
        size_t take = n % (static_cast<size_t>(step) + 2);
        if (take > size - at) take = size - at;
        Md2Update(&m2, data + at, take);
        Md5Update(&m5, data + at, take);
        Sha1Update(&s1, data + at, take);
        at += take;
        ++n;
    }
    Md2Final(&m2, piece2);
    Md5Final(&m5, piece5);
    Sha1Final(&s1, piece1);
    Check(std::memcmp(piece2, whole2, 16) == 0);
    Check(std::memcmp(piece5, whole5, 16) == 0);
    Check(std::memcmp(piece1, whole1, 20) == 0);
    return 0;
}
