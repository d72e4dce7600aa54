// Shared helpers of the chunk-file tests: temporary files, a container
// builder that lays out bytes field by field in either byte order, and a
// stream kind that refuses writes once a byte budget is spent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunkfile/container.h"

#include "snvapi.h"

using Bytes = std::vector<uint8_t>;

std::string TempPath(const char *name);
void WriteFileBytes(const std::string &path, const Bytes &bytes);
Bytes ReadFileBytes(const std::string &path);
FileSpec LocalSpec(const std::string &path);
FileSpec NetSpec(const std::string &path);
Bytes HandleBytes(KvlHandle h);
KvlHandle HandleOf(const Bytes &bytes);
Bytes Text(const char *s);

void Put32(Bytes &b, size_t offset, uint32_t v, bool bigEndian);
void Put16(Bytes &b, size_t offset, uint16_t v, bool bigEndian);
uint32_t Get32(const Bytes &b, size_t offset, bool bigEndian);

struct FixtureChunk {
    uint32_t tag;
    Bytes body;
};

// A container as a writer in the given byte order lays it out: the 44-byte
// header, the chunks from offset 44 on (each at an even offset), then the
// map with `spare` unused slots beyond the used entries.
struct BuiltContainer {
    Bytes bytes;
    bool bigEndian;
    uint32_t mapOffset;                 // of the mmap chunk header
    std::vector<uint32_t> chunkOffsets; // of each chunk header, in order; index = 3 + k
    size_t MapField(size_t field) const { return mapOffset + 8 + field; }
    size_t EntryField(int32_t index, size_t field) const {
        return mapOffset + 8 + 24 + 20 * static_cast<size_t>(index) + field;
    }
};
BuiltContainer BuildContainer(bool bigEndian, const std::vector<FixtureChunk> &chunks, uint32_t version = 1850,
                              int32_t spare = 2, uint32_t form = kFormTQ93);

// Writes refused after a budget: while armed, a write that would take the
// total past the budget fails whole with an I/O error and writes nothing.
struct WriteBudget {
    bool armed = false;
    uint64_t left = 0;
    uint64_t written = 0;
};
extern WriteBudget gWriteBudget;
// Makes every file object's stream go through the budget (off again with false).
void UseBudgetedStreams(bool on);

// Opens a container file; a fresh ChunkFile each time.
ChunkFile *OpenContainerFile(const FileSpec &spec, int32_t *result, uint32_t form = 0);
void CloseContainer(ChunkFile *f);
Bytes ReadWhole(ChunkFile *f, int32_t index);
int32_t WriteWhole(ChunkFile *f, int32_t index, const Bytes &bytes);
