// Opens arbitrary bytes as a chunk container and reads every chunk, whole and
// piece by piece; loads the key table and looks every key up; saves what
// opened into a copy, reopens the copy and checks that every chunk still
// reads the same; opens the bytes as a movie, whose key table comes from the
// file, saves it (dropping the keys of empty chunks) and reopens it; and opens
// the bytes as a network file that has only partly arrived. Nothing may crash, read out of bounds, hang or leak, and every
// failure must be one of the container's result codes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_container.h"
#include "zem/component/file_stream.h"

#include "chunk_fuzz_support.h"
#include "fuzz_check.h"
#include "input_file.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

const char *const kInput = "/fuzz/input";
const char *const kCopy = "/fuzz/copy";

KvlHandle gCopy; // what a save writes to

// The input reads as it is; a save writes the copy, under either name.
KvlStream *Factory(const FileSpec *spec, int32_t mode, int32_t *error, void *context) {
    bool input = std::strcmp(spec->path, kInput) == 0;
    if (gCopy != nullptr && !(input && mode == kKvlStreamRead) && (input || std::strcmp(spec->path, kCopy) == 0))
        return KvlStreamOnHandle(gCopy, kKvlStreamReadWrite);
    return OpenFuzzInput(spec, mode, error, context);
}

constexpr int32_t kMaxIndexes = 4096;

// Reads every chunk; keeps the whole reads in `kept` (null where none).
void ReadAll(ChunkFile *f, KvlHandle *kept, int32_t slots) {
    int32_t used = MapUsed(f);
    for (int32_t i = -1; i < used + 2 && i < kMaxIndexes; ++i) {
        uint32_t tag = 0, size = 0;
        int32_t r = GetChunkTagAndSize(f, i, &tag, &size);
        Check(KnownChunkResult(r));
        KvlHandle h = ReadChunk(f, i);
        Check(KnownChunkResult(ChunkFileGetResult(f)));
        if (h != nullptr) Check(KvlGetHandleSize(h) == GetChunkSize(f, i));
        if (i >= 0 && i < slots) kept[i] = h;
        else KvlDisposeHandle(h);
        ChunkAvailable(f, i);
        int32_t length = 0;
        GetChunkDataOffset(f, i, &length);
        ReadChunkInPieces(f, i, size, false);
        FindNextChunk(f, tag, i);
    }
    FindChunkFromStart(f, 0);
    int32_t k = FindChunkFromStart(f, kTagKeyTable);
    if (k >= 0) {
        KvlHandle table = KeyTableLoad(f, k);
        if (table != nullptr) {
            int32_t count = KeyTableCount(table);
            Check(count >= 0 && count <= KeyTableCapacity(table));
            for (int32_t p = 0; p < count; ++p) {
                int32_t child = 0, owner = 0;
                uint32_t tag = 0;
                Check(KeyTableEntryAt(table, p, &child, &owner, &tag));
                int32_t at = 0;
                KeyTableFind(table, owner, tag, &at);
                Check(at >= 0 && at <= count);
            }
            KvlDisposeHandle(table);
        }
    }
}

struct Key {
    int32_t child, owner;
    uint32_t tag;
};

std::vector<Key> KeysOf(ChunkFile *f) {
    std::vector<Key> keys;
    KvlHandle table = ChunkFileKeyTable(f);
    Check(table != nullptr);
    int32_t count = KeyTableCount(table);
    Check(count >= 0 && count <= KeyTableCapacity(table));
    for (int32_t k = 0; k < count; ++k) {
        Key key{};
        Check(KeyTableEntryAt(table, k, &key.child, &key.owner, &key.tag));
        keys.push_back(key);
    }
    return keys;
}

bool SameKeys(const std::vector<Key> &a, const std::vector<Key> &b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].child != b[k].child || a[k].owner != b[k].owner || a[k].tag != b[k].tag) return false;
    return true;
}

// Opens the input as a movie (read and write, in the copy) and saves it: the
// keys of chunks that were empty (sounds apart) are dropped, the others stay
// in their order, and the saved file opens again with the same keys.
void SaveAsMovie(const uint8_t *data, size_t size) {
    KvlDisposeHandle(gCopy);
    gCopy = KvlNewHandle(size);
    if (gCopy == nullptr) return;
    if (size != 0) std::memcpy(KvlHandleData(gCopy), data, size);
    FileSpec spec;
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, kInput);
    ChunkFile *m = nullptr;
    int32_t r = OpenMovieContainer(nullptr, &m, &spec, 0, 3, 0);
    Check(KnownChunkResult(r));
    if (m == nullptr) return;
    bool saved = false;
    std::vector<Key> kept;
    if (r == 0) {
        KvlHandle first = ReadChunk(m, kFirstChunkIndex);
        KvlDisposeHandle(first);
        for (const Key &key : KeysOf(m)) {
            uint32_t tag = 0, length = 0;
            GetChunkTagAndSize(m, key.child, &tag, &length);
            if (length != 0 || tag == kTagSnd) kept.push_back(key);
        }
        r = SaveMovieContainer(m);
        Check(KnownChunkResult(r));
        saved = r == 0;
        if (saved) Check(SameKeys(KeysOf(m), kept));
    }
    CloseMovieContainer(m);
    if (!saved) return;
    FileSpec copy;
    KvlFileSpecSet(&copy, SNV_LOCATION_LOCAL, kCopy);
    ChunkFile *again = nullptr;
    r = OpenMovieContainer(nullptr, &again, &copy, 0, 3, 0);
    Check(r == 0 && again != nullptr);
    Check(SameKeys(KeysOf(again), kept));
    CloseMovieContainer(again);
}

void Run(const uint8_t *data, size_t size) {
    FileSpec spec;
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, kInput);
    gCopy = KvlNewHandle(size);
    if (gCopy == nullptr) return;
    if (size != 0) std::memcpy(KvlHandleData(gCopy), data, size);

    // Plain open, read everything, save into the copy.
    KvlHandle before[64] = {};
    bool saved = false;
    ChunkFile *f = ChunkFileOpen(nullptr, 0, 0);
    if (f == nullptr) return;
    int32_t r = ChunkFileAttach(f, &spec, 0, 0);
    Check(KnownChunkResult(r));
    if (r == 0) {
        ReadAll(f, before, 64);
        saved = ChunkFileSave(f, 1850) == 0;
        Check(KnownChunkResult(ChunkFileGetResult(f)));
    }
    ChunkFileDetach(f);
    ChunkFileClose(f);

    // The saved copy opens again and holds the same chunks.
    if (saved) {
        FileSpec copy;
        KvlFileSpecSet(&copy, SNV_LOCATION_LOCAL, kCopy);
        ChunkFile *g = ChunkFileOpen(nullptr, 0, 0);
        Check(g != nullptr);
        r = ChunkFileAttach(g, &copy, 0, 0);
        Check(r == 0);
        for (int32_t i = kFirstChunkIndex; i < 64; ++i) {
            if (before[i] == nullptr || KvlGetHandleSize(before[i]) == 0) continue;
            KvlHandle after = ReadChunk(g, i);
            Check(after != nullptr);
            Check(KvlGetHandleSize(after) == KvlGetHandleSize(before[i]));
            Check(std::memcmp(KvlHandleData(after), KvlHandleData(before[i]), KvlGetHandleSize(after)) == 0);
            KvlDisposeHandle(after);
        }
        ChunkFileDetach(g);
        ChunkFileClose(g);
    }
    for (KvlHandle &h : before) KvlDisposeHandle(h);

    SaveAsMovie(data, size);

    // As a network file of which only part has arrived.
    KvlDisposeHandle(gCopy);
    gCopy = nullptr;
    FileSpec net;
    KvlFileSpecSet(&net, SNV_LOCATION_NETWORK, kInput);
    uint32_t arrived = size == 0 ? 0 : static_cast<uint32_t>(size - data[size - 1] % (size + 1));
    ZemNetSimulate(kInput, arrived, 0);
    ChunkFile *m = nullptr;
    r = OpenMovieContainer(nullptr, &m, &net, 0, 1, 0);
    Check(KnownChunkResult(r));
    if (m != nullptr) {
        KvlHandle none[1] = {};
        ReadAll(m, none, 0);
        MovieFileArrived(m);
        CloseMovieContainer(m);
    }
    ZemNetSimulateClear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = false;
    if (!once) {
        once = true;
        ZemSetLocalStreamFactory(Factory, nullptr);
        KvlSetMemoryBudget(512u << 20);
    }
    gFuzzInput = FuzzInputFile{kInput, data, size};
    size_t blocks = KvlBlocksInUse();
    Run(data, size);
    KvlDisposeHandle(gCopy);
    gCopy = nullptr;
    Check(KvlBlocksInUse() == blocks);
    Check(ZemFileStreamObjectsAlive() == 0);
    return 0;
}
