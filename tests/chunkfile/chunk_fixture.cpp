/*
 * Moves bytes between vectors, temporary files and handles, and builds a whole container image in
 * memory in either byte order. Put32 and Put16 grow the vector as they store, which lets
 * BuildContainer append fields at the current end and fill in lengths once they are known. The
 * budgeted stream wraps a file stream and charges its writes to the one global gWriteBudget.
 * UseBudgetedStreams installs or removes it and clears that budget either way. ReadWhole and
 * WriteWhole carry a chunk through a handle that they dispose themselves.
 */
#include "chunk_fixture.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "chunkfile/chunk_io.h"
#include "zem/component/file_stream.h"

#include "platform/filespec.h"
#include "platform/stream.h"

WriteBudget gWriteBudget;

// The process id keeps test programs that run at the same time apart; within one process the same
// name gives the same path.
std::string TempPath(const char *name) { return "/tmp/snv_chunk_" + std::to_string(getpid()) + "_" + name; }

void WriteFileBytes(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    // Opening with "wb" has already emptied the file, so an empty vector still leaves an empty
    // file behind.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A file that cannot be opened and an empty file both give an empty vector.
Bytes ReadFileBytes(const std::string &path) {
    Bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

FileSpec LocalSpec(const std::string &path) {
    FileSpec s;
    KvlFileSpecSet(&s, SNV_LOCATION_LOCAL, path.c_str());
    return s;
}

FileSpec NetSpec(const std::string &path) {
    FileSpec s;
    KvlFileSpecSet(&s, SNV_LOCATION_NETWORK, path.c_str());
    return s;
}

Bytes HandleBytes(KvlHandle h) {
    Bytes out;
    if (h == nullptr) return out;
    auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    out.assign(p, p + KvlGetHandleSize(h));
    return out;
}

// The caller owns the handle. It is null when the allocation fails.
KvlHandle HandleOf(const Bytes &bytes) {
    KvlHandle h = KvlNewHandle(bytes.size());
    if (h != nullptr && !bytes.empty()) std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
    return h;
}

Bytes Text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// Storing at b.size() appends four bytes. For 0x01020304, big-endian shifts by 24, 16, 8, 0 and
// stores 01 02 03 04; little-endian stores 04 03 02 01.
void Put32(Bytes &b, size_t o, uint32_t v, bool be) {
    if (b.size() < o + 4) b.resize(o + 4);
    for (int k = 0; k < 4; ++k) b[o + k] = static_cast<uint8_t>(be ? v >> (24 - 8 * k) : v >> (8 * k));
}

void Put16(Bytes &b, size_t o, uint16_t v, bool be) {
    if (b.size() < o + 2) b.resize(o + 2);
    b[o] = static_cast<uint8_t>(be ? v >> 8 : v);
    b[o + 1] = static_cast<uint8_t>(be ? v : v >> 8);
}

uint32_t Get32(const Bytes &b, size_t o, bool be) {
    uint32_t v = 0;
    // The cast comes before the shift because a byte of 0x80 or more, promoted to int, would not
    // fit after a shift by 24. Nothing grows here: o + 4 must lie within b.
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(b[o + k]) << (be ? 24 - 8 * k : 8 * k);
    return v;
}

// With one 10-byte chunk and spare 2, the chunk header is at 44, its body at 52 to 61 and the map
// at 62. The map has 4 used entries of 6, so its length is 24 + 20 * 6 = 144, the file ends at 214
// and the length at offset 4 is 206.
BuiltContainer BuildContainer(bool be, const std::vector<FixtureChunk> &chunks, uint32_t version, int32_t spare,
                              uint32_t form) {
    BuiltContainer c;
    c.bigEndian = be;
    Bytes &b = c.bytes;
    b.assign(44, 0);
    Put32(b, 0, kTagRIFX, be);
    Put32(b, 8, form, be);
    Put32(b, 12, kTagImap, be);
    Put32(b, 16, 24, be);
    Put32(b, 20, 1, be);
    Put32(b, 28, version, be);
    for (const FixtureChunk &ch : chunks) {
        uint32_t at = static_cast<uint32_t>(b.size());
        c.chunkOffsets.push_back(at);
        Put32(b, at, ch.tag, be);
        Put32(b, at + 4, static_cast<uint32_t>(ch.body.size()), be);
        b.insert(b.end(), ch.body.begin(), ch.body.end());
        // The pad byte keeps the next header even and is not counted in the chunk's length.
        if (b.size() & 1) b.push_back(0);
    }
    // The first three entries describe the container itself, the imap chunk and the mmap chunk.
    int32_t used = 3 + static_cast<int32_t>(chunks.size());
    int32_t capacity = used + spare;
    uint32_t mapLength = 24 + 20 * static_cast<uint32_t>(capacity);
    c.mapOffset = static_cast<uint32_t>(b.size());
    uint32_t end = c.mapOffset + 8 + mapLength;
    // The total length and the map offset are known only now, after the chunks are laid out. The
    // length leaves out the first 8 bytes.
    Put32(b, 4, end - 8, be);
    Put32(b, 24, c.mapOffset, be);
    Put32(b, c.mapOffset, kTagMmap, be);
    Put32(b, c.mapOffset + 4, mapLength, be);
    size_t m = c.mapOffset + 8;
    // Growing to the end first leaves the spare entries as zeros.
    b.resize(end, 0);
    Put16(b, m, 24, be);
    Put16(b, m + 2, 20, be);
    Put32(b, m + 4, static_cast<uint32_t>(capacity), be);
    Put32(b, m + 8, static_cast<uint32_t>(used), be);
    Put32(b, m + 12, 0xFFFFFFFFu, be);
    Put32(b, m + 16, 0xFFFFFFFFu, be);
    Put32(b, m + 20, 0xFFFFFFFFu, be);
    auto entry = [&](int32_t i, uint32_t tag, uint32_t length, uint32_t offset, uint16_t flags, uint32_t link) {
        size_t e = m + 24 + 20 * static_cast<size_t>(i);
        Put32(b, e, tag, be);
        Put32(b, e + 4, length, be);
        Put32(b, e + 8, offset, be);
        Put16(b, e + 12, flags, be);
        Put16(b, e + 14, 0, be);
        Put32(b, e + 16, link, be);
    };
    entry(0, kTagRIFX, end - 8, 0, 0, 0);
    entry(1, kTagImap, 24, 12, 0, 0);
    entry(2, kTagMmap, mapLength, c.mapOffset, 0, 0);
    for (size_t k = 0; k < chunks.size(); ++k)
        entry(3 + static_cast<int32_t>(k), chunks[k].tag, static_cast<uint32_t>(chunks[k].body.size()),
              c.chunkOffsets[k], 0, 0);
    return c;
}

namespace {

struct Budgeted {
    KvlStream *inner;
};

int32_t BRead(KvlStream *s, void *buffer, size_t n, size_t *got) {
    KvlStream *in = static_cast<Budgeted *>(s->impl)->inner;
    int32_t r = KvlStreamReadSome(in, buffer, n, got);
    // The result goes up as the return value, so the inner stream's own record of the error is
    // cleared.
    KvlStreamClearError(in);
    return r;
}

int32_t BWrite(KvlStream *s, const void *bytes, size_t n) {
    KvlStream *in = static_cast<Budgeted *>(s->impl)->inner;
    if (gWriteBudget.armed) {
        // With 10 left, a write of 6 leaves 4, and a following write of 5 is refused with the 4
        // still left.
        if (n > gWriteBudget.left) return kKvlIoErr;
        gWriteBudget.left -= n;
    }
    // Counted whether armed or not, and before the inner write has answered.
    gWriteBudget.written += n;
    int32_t r = KvlStreamWrite(in, bytes, n);
    KvlStreamClearError(in);
    return r;
}

int32_t BSeek(KvlStream *s, uint64_t p) {
    KvlStream *in = static_cast<Budgeted *>(s->impl)->inner;
    int32_t r = KvlStreamSeek(in, p);
    KvlStreamClearError(in);
    return r;
}

uint64_t BTell(KvlStream *s) { return KvlStreamTell(static_cast<Budgeted *>(s->impl)->inner); }
uint64_t BSize(KvlStream *s) { return KvlStreamSize(static_cast<Budgeted *>(s->impl)->inner); }

int32_t BClose(KvlStream *s) {
    auto *b = static_cast<Budgeted *>(s->impl);
    int32_t r = KvlStreamClose(b->inner);
    KvlDisposePtr(b);
    return r;
}

const KvlStreamProcs kBudgetProcs = {BRead, BWrite, BSeek, BTell, BSize, BClose};

KvlStream *BudgetFactory(const FileSpec *spec, int32_t mode, int32_t *error, void *) {
    if (mode != kKvlStreamRead && !KvlFileExists(spec)) {
        *error = kKvlFileNotFound;
        return nullptr;
    }
    KvlStream *inner = KvlStreamOnFile(spec, mode, error);
    if (inner == nullptr) return nullptr;
    auto *b = static_cast<Budgeted *>(KvlNewPtrClear(sizeof(Budgeted)));
    b->inner = inner;
    // The new stream takes over both the wrapper and the inner stream; BClose releases them.
    return KvlStreamNew(&kBudgetProcs, b, mode);
}

} // namespace

void UseBudgetedStreams(bool on) {
    // Arm the budget after this call, since it resets the counters and disarms.
    gWriteBudget = WriteBudget{};
    ZemSetLocalStreamFactory(on ? BudgetFactory : nullptr, nullptr);
}

// The object comes back even when attaching fails, so the caller must look at *result and still
// call CloseContainer.
ChunkFile *OpenContainerFile(const FileSpec &spec, int32_t *result, uint32_t form) {
    ChunkFile *f = ChunkFileOpen(nullptr, form, 0);
    int32_t r = ChunkFileAttach(f, &spec, 0, 0);
    if (result) *result = r;
    return f;
}

void CloseContainer(ChunkFile *f) {
    ChunkFileDetach(f);
    ChunkFileClose(f);
}

// A null handle from ReadChunk comes out as an empty vector, just like an empty chunk.
Bytes ReadWhole(ChunkFile *f, int32_t index) {
    KvlHandle h = ReadChunk(f, index);
    Bytes out = HandleBytes(h);
    KvlDisposeHandle(h);
    return out;
}

int32_t WriteWhole(ChunkFile *f, int32_t index, const Bytes &bytes) {
    KvlHandle h = HandleOf(bytes);
    int32_t r = WriteChunkFromHandle(f, index, h);
    KvlDisposeHandle(h);
    return r;
}
