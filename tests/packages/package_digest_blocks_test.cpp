// The blocks the package digest takes: over bytes in memory they are taken
// in place, over any other stream read one by one; both must hand the digest
// the same bytes, for every size around the block boundaries (a short last
// block carries what the block held before, and a size of whole blocks
// ends with the last block taken again). The signature range is left out of
// the first block either way.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "zem/packages/package_reader.h"

#include "platform/filespec.h"
#include "platform/stream.h"
#include "platform/stream_bytes.h"
#include "tests/packages/package_fixture.h"

namespace {

using namespace packages;

int32_t Collect(void *context, const uint8_t *block, uint32_t n) {
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    out->insert(out->end(), block, block + n);
    return 0;
}

std::vector<uint8_t> Taken(KvlStream *s, uint32_t start, uint32_t end, int32_t *rc) {
    std::vector<uint8_t> out;
    *rc = PackageDigestBlocks(s, start, end, Collect, &out);
    return out;
}

TEST(PackageDigestBlocks, BytesInMemoryAreTakenAsAStreamReadsThem) {
    const size_t B = kPackageDigestBlock;
    const std::string path = "/tmp/snv-digest-blocks-" + std::to_string(getpid());
    for (size_t size : {size_t{300}, B - 1, B, B + 1, 2 * B, 2 * B + 17, 3 * B, 5 * B - 1, 7 * B + 4095, 40 * B}) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 29 + (i >> 12) * 7 + 1);
        WriteFile(path, bytes);
        FileSpec spec{};
        ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
        int32_t error = 0, rcFile = -1, rcMemory = -1, rcHandle = -1;
        KvlStream *file = KvlStreamOnFile(&spec, kKvlStreamRead, &error);
        ASSERT_NE(file, nullptr);
        size_t ignored = 0;
        ASSERT_EQ(KvlStreamBytes(file, &ignored), nullptr) << "a file stream is read";
        const std::vector<uint8_t> read = Taken(file, 100, 228, &rcFile);
        KvlStreamClose(file);
        KvlStream *memory = KvlStreamOnBuffer(bytes.data(), bytes.size());
        ASSERT_NE(KvlStreamBytes(memory, &ignored), nullptr);
        const std::vector<uint8_t> inPlace = Taken(memory, 100, 228, &rcMemory);
        KvlStreamClose(memory);
        KvlHandle h = KvlNewHandle(bytes.size());
        std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
        KvlStream *handle = KvlStreamOnHandle(h, kKvlStreamRead);
        const std::vector<uint8_t> fromHandle = Taken(handle, 100, 228, &rcHandle);
        KvlStreamClose(handle);
        KvlDisposeHandle(h);
        EXPECT_EQ(rcFile, 0) << size;
        EXPECT_EQ(rcMemory, 0) << size;
        EXPECT_EQ(rcHandle, 0) << size;
        EXPECT_EQ(inPlace, read) << size;
        EXPECT_EQ(fromHandle, read) << size;
        // Whole blocks only, and the signature's bytes not among them.
        EXPECT_EQ(read.size() % B, 0u) << size;
        EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 99),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + 99))
            << size;
        if (size > 228 + 16) {
            EXPECT_EQ(std::vector<uint8_t>(read.begin() + 99, read.begin() + 115),
                      std::vector<uint8_t>(bytes.begin() + 228, bytes.begin() + 244))
                << size;
        }
    }
    unlink(path.c_str());
}

} // namespace
