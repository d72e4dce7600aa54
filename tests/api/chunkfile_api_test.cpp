// The chunk-container exports as a host or an Annex meets them: resolved by
// ordinal, fed file specifications and handles made through the host calls.
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "snvapi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The cast is unchecked: the ordinal and the declaration named in T must belong to the same
// function, or the call goes through the wrong signature.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// Packs four characters with the first in the top byte, so "ODD " becomes 0x4F444420. The array
// bound of 5 counts the terminator, so a literal of another length does not compile. The uint8_t
// casts keep a negative char from spreading its sign over the other bytes.
constexpr uint32_t Tag(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Each pointer is looked up as an Api object is built, so every test fixture resolves the whole
// set afresh. The ordinals run from 10 to 23.
struct Api {
    decltype(&ChunkFileOpen) open = Export<decltype(&ChunkFileOpen)>(10);
    decltype(&ChunkFileClose) close = Export<decltype(&ChunkFileClose)>(11);
    decltype(&ChunkFileAttach) attach = Export<decltype(&ChunkFileAttach)>(12);
    decltype(&ChunkFileSave) save = Export<decltype(&ChunkFileSave)>(13);
    decltype(&ChunkFileDetach) detach = Export<decltype(&ChunkFileDetach)>(14);
    decltype(&ChunkFileGetResult) result = Export<decltype(&ChunkFileGetResult)>(15);
    decltype(&ReadChunk) read = Export<decltype(&ReadChunk)>(16);
    decltype(&FindChunkFromStart) find = Export<decltype(&FindChunkFromStart)>(17);
    decltype(&GetChunkDataOffset) dataOffset = Export<decltype(&GetChunkDataOffset)>(18);
    decltype(&NewMapEntry) newEntry = Export<decltype(&NewMapEntry)>(19);
    decltype(&WriteChunkFromHandle) write = Export<decltype(&WriteChunkFromHandle)>(20);
    decltype(&ReserveMapSpace) reserveMap = Export<decltype(&ReserveMapSpace)>(21);
    decltype(&ChunkAppendBegin) appendBegin = Export<decltype(&ChunkAppendBegin)>(22);
    decltype(&ChunkAppendEnd) appendEnd = Export<decltype(&ChunkAppendEnd)>(23);

    // Must list every pointer above. SetUp asserts it, so an export that resolves to null fails
    // the test before its body can call through it.
    bool Complete() const {
        return open && close && attach && save && detach && result && read && find && dataOffset && newEntry && write &&
               reserveMap && appendBegin && appendEnd;
    }
};

// The process id keeps test processes that run at the same time from sharing a file.
std::string Temp(const char *name) { return "/tmp/snv_chunkapi_" + std::to_string(getpid()) + "_" + name; }

// Uses EXPECT because an ASSERT cannot return from a function that has a result; a spec that
// failed to build is still returned.
FileSpec Spec(const std::string &path, uint32_t kind = SNV_LOCATION_LOCAL) {
    FileSpec s;
    EXPECT_EQ(SnvFileSpecFromPath(&s, kind, path.c_str()), 1);
    return s;
}

long FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

Bytes FileBytes(const std::string &path) {
    Bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    // An int, so that a 0xFF byte stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

void PutFile(const std::string &path, const Bytes &b) {
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// The caller owns the handle and must dispose it. An empty vector skips the copy, since its data
// pointer may be null.
SnvHandle Handle(const Bytes &b) {
    SnvHandle h = SnvHandleNew(b.size());
    if (!b.empty()) std::memcpy(SnvHandleLock(h), b.data(), b.size());
    SnvHandleUnlock(h);
    return h;
}

// Takes ownership: the bytes are copied out while the handle is locked, then it is disposed, so a
// handle may be passed here only once. Null gives empty bytes, so a failed read shows up as a
// mismatch against the expected text.
Bytes Taken(SnvHandle h) {
    Bytes out;
    if (h == nullptr) return out;
    auto *p = static_cast<const uint8_t *>(SnvHandleLock(h));
    out.assign(p, p + SnvHandleSize(h));
    SnvHandleUnlock(h);
    SnvHandleDispose(h);
    return out;
}

Bytes Of(const char *s) { return Bytes(s, s + std::strlen(s)); }

// Byte k is shifted by 24 - 8k for big-endian and by 8k for little-endian: 00 00 07 3A reads as
// 1850 in big-endian. The caller makes sure that four bytes exist at that place.
uint32_t Word(const Bytes &b, size_t at, bool bigEndian) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(b[at + k]) << (bigEndian ? 24 - 8 * k : 8 * k);
    return v;
}

// Grows the vector with zeros when the word would end past it, so it can append as well as patch.
void PutWord(Bytes &b, size_t at, uint32_t v, bool bigEndian) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(bigEndian ? v >> (24 - 8 * k) : v >> (8 * k));
}

// Big-endian only and, unlike PutWord, does not grow the vector: both bytes must already exist.
void PutHalf(Bytes &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

class ChunkApi : public ::testing::Test {
protected:
    // The file is named after the running test and removed first, so that a leftover from an
    // aborted run cannot be opened in its place.
    void SetUp() override {
        ASSERT_TRUE(api.Complete());
        path = Temp(::testing::UnitTest::GetInstance()->current_test_info()->name());
        unlink(path.c_str());
    }
    void TearDown() override { unlink(path.c_str()); }
    // Hands back the open object even when the attach fails, with the code in *r, so the caller
    // has to pass it to Done either way. Form 0 asks for no particular form; another value must
    // match the file's own.
    ChunkFile *Attach(int32_t create, int32_t *r, uint32_t kind = SNV_LOCATION_LOCAL, uint32_t form = 0) {
        ChunkFile *f = api.open(nullptr, form, 0);
        EXPECT_NE(f, nullptr);
        FileSpec s = Spec(path, kind);
        *r = api.attach(f, &s, 0, create);
        return f;
    }
    void Done(ChunkFile *f) {
        api.detach(f);
        api.close(f);
    }
    Api api;
    std::string path;
};

TEST_F(ChunkApi, CreateWriteSaveReopenRewrite) {
    int32_t r = -1;
    ChunkFile *f = Attach(1, &r, SNV_LOCATION_LOCAL, Tag("TQ93"));
    ASSERT_EQ(r, 0);
    EXPECT_EQ(FileSize(path), 44) << "a new container is its header until the first save";
    const Bytes odd = Of("odd"), even = Of("even"), big(1001, 'z');
    int32_t a = api.newEntry(f, Tag("ODD "));
    int32_t b = api.newEntry(f, Tag("EVEN"));
    int32_t c = api.newEntry(f, Tag("BIG "));
    // Entries 0 to 2 belong to the container, its imap and its map, as the table in BigEndianFile
    // shows, so the first free index is 3.
    EXPECT_EQ(a, 3);
    for (auto [index, data] : {std::pair{a, odd}, std::pair{b, even}, std::pair{c, big}}) {
        SnvHandle h = Handle(data);
        // The handle is disposed right after the write and before the save, so the bytes read back
        // later cannot depend on it.
        EXPECT_EQ(api.write(f, index, h), 0);
        SnvHandleDispose(h);
    }
    EXPECT_EQ(api.save(f, 1850), 0);
    Done(f);
    Bytes file = FileBytes(path);
    ASSERT_GE(file.size(), 44u);
    // A new container is little-endian here, so the RIFX tag appears reversed on disk. The size at
    // offset 4 leaves out the first 8 bytes, and the word at 28 is the version passed to save.
    EXPECT_EQ(std::memcmp(file.data(), "XFIR", 4), 0);
    EXPECT_EQ(Word(file, 4, false) + 8, file.size());
    EXPECT_EQ(Word(file, 28, false), 1850u);

    f = Attach(0, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(api.find(f, Tag("EVEN")), b);
    EXPECT_EQ(api.find(f, Tag("NONE")), -1);
    EXPECT_EQ(Taken(api.read(f, a)), odd);
    EXPECT_EQ(Taken(api.read(f, b)), even);
    EXPECT_EQ(Taken(api.read(f, c)), big);
    // Every byte is where the map says it is.
    for (auto [index, data] : {std::pair{a, odd}, std::pair{b, even}, std::pair{c, big}}) {
        int32_t length = -1;
        int32_t at = api.dataOffset(f, index, &length);
        ASSERT_GT(at, 0);
        EXPECT_EQ(length, static_cast<int32_t>(data.size()));
        EXPECT_EQ(Bytes(file.begin() + at, file.begin() + at + length), data);
    }
    // Rewriting a and b moves them; after the save their old regions, side by
    // side, merge into one that takes a chunk neither could hold alone.
    int32_t aLen = 0, bLen = 0;
    // The reported offset is that of the body; taking off 8 gives the start of the chunk with its
    // tag and length. "odd" fills 8 + 3 + 1 = 12 bytes and "even" 8 + 4 = 12, which is why the two
    // regions make 24.
    int32_t aAt = api.dataOffset(f, a, &aLen) - 8;
    int32_t bAt = api.dataOffset(f, b, &bLen) - 8;
    EXPECT_EQ(bAt, aAt + 8 + 4) << "odd body plus its pad byte";
    for (auto [index, data] : {std::pair{a, Of("ODD")}, std::pair{b, Of("EVEN")}}) {
        SnvHandle h = Handle(data);
        EXPECT_EQ(api.write(f, index, h), 0);
        SnvHandleDispose(h);
    }
    // The new text is as long as the old, yet it must go to another place: the region that the
    // last saved map points to is not overwritten.
    EXPECT_NE(api.dataOffset(f, a, &aLen) - 8, aAt);
    EXPECT_EQ(api.save(f, 1850), 0);
    int32_t d = api.newEntry(f, Tag("JOIN"));
    SnvHandle h = Handle(Bytes(16, 'j')); // 16 + 8 = 24 = 12 + 12
    EXPECT_EQ(api.write(f, d, h), 0);
    SnvHandleDispose(h);
    int32_t dLen = 0;
    EXPECT_EQ(api.dataOffset(f, d, &dLen) - 8, aAt);
    EXPECT_EQ(api.save(f, 1850), 0);
    Done(f);

    // Reopening once more shows that reusing the joined region damaged none of the other chunks.
    f = Attach(0, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Taken(api.read(f, a)), Of("ODD"));
    EXPECT_EQ(Taken(api.read(f, b)), Of("EVEN"));
    EXPECT_EQ(Taken(api.read(f, c)), big);
    EXPECT_EQ(Taken(api.read(f, d)), Bytes(16, 'j'));
    Done(f);
}

TEST_F(ChunkApi, ReservedMapAndOutsideAppends) {
    // Room for 20 entries, so that the map does not outgrow its reserved place.
    ChunkFile *f = api.open(nullptr, Tag("TQ93"), 20);
    FileSpec s = Spec(path);
    ASSERT_EQ(api.attach(f, &s, 0, 1), 0);
    int32_t r = -1;
    // Reserved before any chunk is written, so the map's place is directly behind the 44-byte
    // header; the check on the word at 24 relies on this order.
    EXPECT_EQ(api.reserveMap(f), 0);
    int32_t a = api.newEntry(f, Tag("DATA"));
    SnvHandle h = Handle(Of("data"));
    api.write(f, a, h);
    SnvHandleDispose(h);
    int32_t b = api.newEntry(f, Tag("APND"));
    // The begin and end calls bracket a write made through a separate stream. Entry b learns of
    // the chunk only from the end call, so the 8-byte header written here has to carry the right
    // tag and length.
    ASSERT_EQ(api.appendBegin(f, b), 0);
    Bytes chunk;
    PutWord(chunk, 0, Tag("APND"), false);
    PutWord(chunk, 4, 7, false);
    for (char ch : std::string("outside")) chunk.push_back(static_cast<uint8_t>(ch));
    FILE *out = std::fopen(path.c_str(), "ab");
    std::fwrite(chunk.data(), 1, chunk.size(), out);
    // Closing flushes the stream; without it the appended bytes might not be in the file when
    // appendEnd looks for them.
    std::fclose(out);
    ASSERT_EQ(api.appendEnd(f, b), 0);
    EXPECT_EQ(api.save(f, 1850), 0);
    Done(f);
    Bytes file = FileBytes(path);
    EXPECT_EQ(Word(file, 24, false), 44u) << "the map was written where it was reserved";
    f = Attach(0, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Taken(api.read(f, b)), Of("outside"));
    EXPECT_EQ(Taken(api.read(f, a)), Of("data"));
    Done(f);
}

// A big-endian writer's file, built here byte by byte.
Bytes BigEndianFile() {
    // The first 44 bytes are a 12-byte container header, an 8-byte chunk header and a 24-byte imap
    // body. Words not set below stay zero.
    Bytes b(44, 0);
    const bool be = true;
    PutWord(b, 0, Tag("RIFX"), be);
    PutWord(b, 8, Tag("TQ93"), be);
    PutWord(b, 12, Tag("imap"), be);
    PutWord(b, 16, 24, be);
    PutWord(b, 20, 1, be);
    PutWord(b, 28, 1850, be);
    // Chunk 3 at 44: "BIGE", 5 bytes and a pad byte.
    PutWord(b, 44, Tag("BIGE"), be);
    // The length leaves out the pad byte. This write grows the vector to 52, so the letters land
    // at 52 to 56, the pad at 57, and the map starts at 58.
    PutWord(b, 48, 5, be);
    for (char ch : std::string("order")) b.push_back(static_cast<uint8_t>(ch));
    b.push_back(0);
    const uint32_t map = static_cast<uint32_t>(b.size()); // 58
    // The map body is 24 + 20 * 5 = 124 bytes, so the file ends at 58 + 8 + 124 = 190 and the
    // container size is 182.
    const uint32_t capacity = 5, mapLength = 24 + 20 * capacity;
    const uint32_t end = map + 8 + mapLength;
    PutWord(b, 4, end - 8, be);
    PutWord(b, 24, map, be);
    PutWord(b, map, Tag("mmap"), be);
    PutWord(b, map + 4, mapLength, be);
    // The full size has to exist before the PutHalf calls, which do not grow the vector. It also
    // leaves the fifth entry zeroed.
    b.resize(end, 0);
    size_t m = map + 8;
    PutHalf(b, m, 24);
    PutHalf(b, m + 2, 20);
    PutWord(b, m + 4, capacity, be);
    // Four of the five entries are in use, which leaves room for one more without a larger map.
    PutWord(b, m + 8, 4, be);
    PutWord(b, m + 12, 0xFFFFFFFFu, be);
    PutWord(b, m + 16, 0xFFFFFFFFu, be);
    PutWord(b, m + 20, 0xFFFFFFFFu, be);
    const uint32_t entries[4][3] = {
        {Tag("RIFX"), end - 8, 0}, {Tag("imap"), 24, 12}, {Tag("mmap"), mapLength, map}, {Tag("BIGE"), 5, 44}};
    for (int i = 0; i < 4; ++i) {
        // Entries follow the 24-byte map header at 20 bytes each: entry 3 starts at 66 + 24 + 60 =
        // 150.
        size_t e = m + 24 + 20 * static_cast<size_t>(i);
        PutWord(b, e, entries[i][0], be);
        PutWord(b, e + 4, entries[i][1], be);
        PutWord(b, e + 8, entries[i][2], be);
    }
    return b;
}

TEST_F(ChunkApi, OtherByteOrderReadsAndSavesInItsOwnOrder) {
    PutFile(path, BigEndianFile());
    int32_t r = -1;
    ChunkFile *f = Attach(0, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(api.find(f, Tag("BIGE")), 3);
    EXPECT_EQ(Taken(api.read(f, 3)), Of("order"));
    int32_t n = api.newEntry(f, Tag("MORE"));
    SnvHandle h = Handle(Of("more"));
    EXPECT_EQ(api.write(f, n, h), 0);
    SnvHandleDispose(h);
    EXPECT_EQ(api.save(f, 1850), 0);
    Done(f);
    Bytes file = FileBytes(path);
    EXPECT_EQ(std::memcmp(file.data(), "RIFX", 4), 0);
    EXPECT_EQ(Word(file, 4, true) + 8, file.size());
    uint32_t map = Word(file, 24, true);
    EXPECT_EQ(Word(file, map, true), Tag("mmap"));
    // The 16-bit header length 24 is stored as 0, 24; little-endian order would give 24, 0.
    EXPECT_EQ(file[map + 8], 0);
    EXPECT_EQ(file[map + 9], 24) << "map header big-endian";
    f = Attach(0, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Taken(api.read(f, 3)), Of("order"));
    EXPECT_EQ(Taken(api.read(f, n)), Of("more"));
    Done(f);
}

TEST_F(ChunkApi, ResultCodes) {
    const Bytes good = BigEndianFile();
    // Patches a copy, so no row sees another row's damage.
    auto withWord = [&](size_t at, uint32_t v) {
        Bytes b = good;
        PutWord(b, at, v, true);
        return b;
    };
    // Start of the map's body, past its tag and length; it must follow the layout in
    // BigEndianFile.
    const size_t map = 58 + 8;
    struct Row {
        const char *name;
        // A deferred call, because the rows share one path and each must prepare the file just
        // before using it.
        std::function<int32_t()> call;
        int32_t expected;
    };
    auto openBytes = [&](const Bytes &bytes, uint32_t kind = SNV_LOCATION_LOCAL, uint32_t form = 0) {
        PutFile(path, bytes);
        int32_t r = 0;
        ChunkFile *f = Attach(0, &r, kind, form);
        // The code kept in the object must equal the one attach returned, for failures as well as
        // success.
        EXPECT_EQ(api.result(f), r);
        Done(f);
        return r;
    };
    // For calls on an object that was never attached, so it is closed without a detach.
    auto onEmpty = [&](const std::function<int32_t(ChunkFile *)> &call) {
        ChunkFile *f = api.open(nullptr, 0, 0);
        int32_t r = call(f);
        api.close(f);
        return r;
    };
    auto onGood = [&](const std::function<void(ChunkFile *)> &call) {
        PutFile(path, good);
        int32_t r = 0;
        ChunkFile *f = Attach(0, &r);
        call(f);
        // Replaces the attach code with the one left by the last call made, which is how a failed
        // read reports its reason.
        r = api.result(f);
        Done(f);
        return r;
    };
    // The patched offsets count from the map's body: map + 8 is the used count, where 6 exceeds
    // the capacity of 5, and map + 24 + 60 + 4 is the length of entry 3, where 500 runs past the
    // 190-byte file.
    const Row rows[] = {
        {"valid", [&] { return openBytes(good); }, 0},
        {"missing file",
         [&] {
             // The row before left a valid file at this path.
             unlink(path.c_str());
             int32_t r;
             ChunkFile *f = Attach(0, &r);
             Done(f);
             return r;
         },
         -43},
        {"not RIFX", [&] { return openBytes(withWord(0, Tag("RIFF"))); }, 201},
        {"other form than asked", [&] { return openBytes(good, SNV_LOCATION_LOCAL, Tag("ABCD")); }, 201},
        {"no stream", [&] { return onEmpty([&](ChunkFile *f) { return api.save(f, 1850); }); }, 202},
        {"index -1", [&] { return onGood([&](ChunkFile *f) { api.read(f, -1); }); }, 203},
        {"index beyond", [&] { return onGood([&](ChunkFile *f) { api.read(f, 40); }); }, 204},
        {"unused entry",
         [&] {
             return onGood([&](ChunkFile *f) {
                 int32_t i = api.newEntry(f, Tag("GONE"));
                 api.save(f, 1850); // an empty entry without data is dropped
                 api.read(f, i);
             });
         },
         205},
        {"imap count 0", [&] { return openBytes(withWord(20, 0)); }, 207},
        {"no map offset", [&] { return openBytes(withWord(24, 0)); }, 207},
        {"used above capacity", [&] { return openBytes(withWord(map + 8, 6)); }, 208},
        {"chunk past the container", [&] { return openBytes(withWord(map + 24 + 60 + 4, 500)); }, 208},
        {"unused list outside the map", [&] { return openBytes(withWord(map + 20, 9)); }, 208},
        {"compressed form without its version chunk", [&] { return openBytes(withWord(8, Tag("KBSM"))); }, 208},
        {"progressive, fewer than 100 bytes",
         [&] {
             Bytes b = good;
             b.resize(60);
             return openBytes(b, SNV_LOCATION_NETWORK);
         },
         502},
        {"progressive, complete but ends before its map",
         [&] {
             Bytes b = good;
             // Leaves 170 of 190 bytes: enough to pass the 100-byte minimum of the row above, but
             // the map is cut short.
             b.resize(b.size() - 20);
             return openBytes(b, SNV_LOCATION_NETWORK);
         },
         -39},
        {"progressive, whole file", [&] { return openBytes(good, SNV_LOCATION_NETWORK); }, 0},
        {"null file", [&] { return api.result(nullptr); }, 0},
    };
    for (const Row &row : rows) EXPECT_EQ(row.call(), row.expected) << row.name;
}

} // namespace
