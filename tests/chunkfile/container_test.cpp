// The plain chunk container: layout, both byte orders, the map and its
// lists, file space, saving, and every result code of a corrupt file.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "chunkfile/keytable.h"
#include "zem/component/file_stream.h"

#include "chunk_fixture.h"
#include "chunk_test_fixture.h"
#include "platform/filespec.h"
#include "platform/memory.h"

namespace {

// Plain tags without special treatment, unlike kTagSnd, whose empty chunks survive a save.
const uint32_t kTagA = FourCC('A', 'A', 'A', 'A');
const uint32_t kTagB = FourCC('B', 'B', 'B', 'B');
const uint32_t kTagC = FourCC('C', 'C', 'C', 'C');

class Container : public TempFileTest {
protected:
    // Makes a new file at the fixture's path; the last argument of the attach is 1 to create and 0
    // to open what exists. The caller closes the file.
    ChunkFile *Create() {
        ChunkFile *f = ChunkFileOpen(nullptr, kFormTQ93, 0);
        FileSpec spec = LocalSpec(path);
        EXPECT_EQ(ChunkFileAttach(f, &spec, 0, 1), 0);
        return f;
    }
    // Without a result pointer the open has to succeed. With one, the caller judges the code
    // itself, and still gets a file object to query and close when the open failed.
    ChunkFile *Reopen(int32_t *result = nullptr, uint32_t form = 0) {
        int32_t r = 0;
        ChunkFile *f = OpenContainerFile(LocalSpec(path), &r, form);
        if (result) *result = r;
        else EXPECT_EQ(r, 0);
        return f;
    }
};

TEST_F(Container, NewFileIsHeaderOnlyAndSavesItsMapAtTheEnd) {
    ChunkFile *f = Create();
    // 12 bytes of file header and the imap chunk, 8 bytes of header and 24 of body, make 44. The
    // first chunk of the caller's own therefore lands at 44.
    EXPECT_EQ(ReadFileBytes(path).size(), 44u);
    Bytes head = ReadFileBytes(path);
    ASSERT_EQ(head.size(), 44u);
    // This library writes little-endian: the file starts "XFIR".
    EXPECT_EQ(std::memcmp(head.data(), "XFIR", 4), 0);
    EXPECT_EQ(Get32(head, 4, false), 96u) << "placeholder length until the first save";
    // The map offset stays at -1 until a save has written a map. A file left in this state is
    // refused with 207 when opened, as the corrupt cases show.
    EXPECT_EQ(Get32(head, 24, false), 0xFFFFFFFFu);

    // Entries 0 to 2 describe the container, its imap and its map, so the first index handed out
    // is 3.
    int32_t even = NewMapEntry(f, kTagA), odd = NewMapEntry(f, kTagB), empty = NewMapEntry(f, kTagC);
    EXPECT_EQ(even, 3);
    EXPECT_EQ(odd, 4);
    EXPECT_EQ(WriteWhole(f, even, Text("even")), 0);
    EXPECT_EQ(WriteWhole(f, odd, Text("odd")), 0);
    EXPECT_EQ(GetChunkOffset(f, even), 44);
    EXPECT_EQ(GetChunkOffset(f, odd), 56) << "4 bytes body + 8 header after 44";
    EXPECT_EQ(ChunkFileSave(f, 1850), 0);
    Bytes saved = ReadFileBytes(path);
    // The map follows the odd chunk and its pad byte; the RIFX length covers it all.
    uint32_t mapAt = Get32(saved, 24, false);
    // The odd chunk starts at 56 and takes 8 bytes of header, 3 of body and 1 of padding, which
    // puts the map at 68.
    EXPECT_EQ(mapAt, 56u + 8 + 4);
    // The length field does not count the 8 bytes of tag and length in front of it.
    EXPECT_EQ(Get32(saved, 4, false) + 8, saved.size());
    EXPECT_EQ(Get32(saved, 28, false), 1850u);
    EXPECT_EQ(FindChunkFromStart(f, kTagC), -1) << "an empty chunk without data is dropped by the save";
    EXPECT_EQ(CheckChunkIndex(f, empty, kEntryUnused), kChunkUnusedEntry);
    CloseContainer(f);

    f = Reopen();
    // A chunk keeps its index through save and reopen; callers may hold on to it.
    EXPECT_EQ(ReadWhole(f, even), Text("even"));
    EXPECT_EQ(ReadWhole(f, odd), Text("odd"));
    EXPECT_EQ(ChunkFileImapVersion(f), 1850u);
    EXPECT_EQ(ChunkFileSwapFlag(f), 0);
    CloseContainer(f);
}

// A big-endian writer's file, laid out byte by byte, opens with the swap flag,
// reads, and saves back in its own byte order.
TEST_F(Container, OtherByteOrderOpensReadsAndSavesInItsOwnOrder) {
    BuiltContainer c = BuildContainer(true, {{kTagA, Text("hello")}, {kTagB, Text("four")}});
    ASSERT_EQ(std::memcmp(c.bytes.data(), "RIFX", 4), 0);
    WriteFileBytes(path, c.bytes);
    ChunkFile *f = Reopen();
    EXPECT_EQ(ChunkFileSwapFlag(f), 1);
    // Three entries of the container's own and the two chunks.
    EXPECT_EQ(MapUsed(f), 5);
    EXPECT_EQ(EntryTag(f, 3), kTagA);
    // The length is that of the body, 5, without the pad byte that follows it in the file.
    EXPECT_EQ(EntryLength(f, 3), 5u);
    EXPECT_EQ(EntryOffset(f, 3), 44);
    EXPECT_EQ(MapListHead(f, kListFree), -1);
    EXPECT_EQ(ReadWhole(f, 3), Text("hello"));
    EXPECT_EQ(ReadWhole(f, 4), Text("four"));
    // The new body has 9 bytes where 4 were, so both a moved chunk and a new one go through the
    // byte swapping before the save.
    EXPECT_EQ(WriteWhole(f, 4, Text("rewritten")), 0);
    int32_t added = NewMapEntry(f, kTagC);
    EXPECT_EQ(WriteWhole(f, added, Text("new")), 0);
    EXPECT_EQ(ChunkFileSave(f, 1850), 0);
    CloseContainer(f);

    Bytes saved = ReadFileBytes(path);
    EXPECT_EQ(std::memcmp(saved.data(), "RIFX", 4), 0);
    uint32_t mapAt = Get32(saved, 24, true);
    // The reads below index saved directly, so an offset read in the wrong byte order must stop
    // the test here.
    ASSERT_LT(mapAt + 8 + 24, saved.size());
    EXPECT_EQ(Get32(saved, mapAt, true), kTagMmap);
    EXPECT_EQ(saved[mapAt + 8], 0) << "header size stored big-endian";
    EXPECT_EQ(saved[mapAt + 9], 24);
    EXPECT_EQ(Get32(saved, mapAt + 8 + 8, true), static_cast<uint32_t>(added + 2))
        << "used count: the new chunk, then the junk of the old map";
    // The new chunk's header and entry are big-endian too.
    size_t entry = mapAt + 8 + 24 + 20 * static_cast<size_t>(added);
    EXPECT_EQ(Get32(saved, entry, true), kTagC);
    uint32_t at = Get32(saved, entry + 8, true);
    EXPECT_EQ(Get32(saved, at, true), kTagC);
    EXPECT_EQ(Get32(saved, at + 4, true), 3u);

    f = Reopen();
    EXPECT_EQ(ChunkFileSwapFlag(f), 1);
    EXPECT_EQ(ReadWhole(f, 3), Text("hello"));
    EXPECT_EQ(ReadWhole(f, 4), Text("rewritten"));
    EXPECT_EQ(ReadWhole(f, added), Text("new"));
    CloseContainer(f);
}

// Junk becomes free space at the save; the old space of a rewritten chunk is
// never reused by its own rewrite; first fit, splitting and end shrinking.
TEST_F(Container, FreeSpaceIsReusedFirstFitAndSplit) {
    ChunkFile *f = Create();
    int32_t a = NewMapEntry(f, kTagA), b = NewMapEntry(f, kTagB);
    WriteWhole(f, a, Bytes(20, 'a')); // 44 .. 72
    WriteWhole(f, b, Bytes(6, 'b'));  // 72 .. 86
    EXPECT_EQ(WriteWhole(f, a, Bytes(20, 'A')), 0);
    EXPECT_EQ(GetChunkOffset(f, a), 86) << "the old space is junk until the save";
    EXPECT_EQ(MapListHead(f, kListFree), -1);
    // The count takes the body alone, 20 bytes; the chunk's 8-byte header is space too but is not
    // included.
    EXPECT_EQ(ChunkFileJunkBytes(f), 20u);
    EXPECT_EQ(ChunkFileSave(f, 1850), 0);
    // The save turns junk into a free region. Until then the map on disk still points at the old
    // bytes, so they must not be overwritten.
    int32_t freeEntry = MapListHead(f, kListFree);
    ASSERT_NE(freeEntry, -1);
    EXPECT_EQ(EntryOffset(f, freeEntry), 44);
    EXPECT_EQ(EntryLength(f, freeEntry), 20u);
    // 11 bytes need 12 + 8: the 28-byte region splits, 8 bytes stay free.
    int32_t c = NewMapEntry(f, kTagC);
    EXPECT_EQ(WriteWhole(f, c, Bytes(11, 'c')), 0);
    EXPECT_EQ(GetChunkOffset(f, c), 44);
    // 28 bytes less 20 leaves 8 at offset 64. A header needs all of them, hence the length of 0.
    EXPECT_EQ(EntryOffset(f, freeEntry), 64);
    EXPECT_EQ(EntryLength(f, freeEntry), 0u);
    // A zero-length body fits the rest exactly and takes the entry off the list.
    int32_t d = NewMapEntry(f, kTagC);
    EXPECT_EQ(WriteWhole(f, d, Bytes()), 0);
    EXPECT_EQ(GetChunkOffset(f, d), 64);
    EXPECT_EQ(MapListHead(f, kListFree), -1);
    // The region is used up, so its map entry moves to the list of unused slots, where a later
    // chunk can take it.
    EXPECT_EQ(MapListHead(f, kListUnused), freeEntry);
    EXPECT_EQ(ChunkFileSave(f, 1850), 0);
    CloseContainer(f);
    f = Reopen();
    EXPECT_EQ(ReadWhole(f, a), Bytes(20, 'A'));
    EXPECT_EQ(ReadWhole(f, b), Bytes(6, 'b'));
    EXPECT_EQ(ReadWhole(f, c), Bytes(11, 'c'));
    CloseContainer(f);
}

TEST_F(Container, NeighbouringFreeRegionsMergeAcrossSaves) {
    ChunkFile *f = Create();
    int32_t idx[5];
    for (int32_t &i : idx) {
        i = NewMapEntry(f, kTagA);
        WriteWhole(f, i, Bytes(8, 'x')); // 16 bytes of file space each, from 44
    }
    EXPECT_EQ(ChunkFileSave(f, 1850), 0);
    // The chunks start at 44, 60, 76, 92 and 108. Deleting the second and fourth frees 60 and 92,
    // which do not touch because 76 is still in use.
    ChunkFileDeleteChunk(f, idx[1]);
    ChunkFileDeleteChunk(f, idx[3]);
    EXPECT_EQ(ChunkFileSave(f, 1850), 0);
    // Freeing 76 joins the three into one region from 60 to 108. That is 48 bytes, or a length of
    // 40 after the header.
    ChunkFileDeleteChunk(f, idx[2]);
    EXPECT_EQ(ChunkFileSave(f, 1850), 0);
    CloseContainer(f);
    // The merged region survives the reopen and takes a chunk of its size.
    f = Reopen();
    int32_t region = -1;
    // Searched by offset and not by list position, since space given up by earlier maps may be on
    // the list as well. The list ends at -1.
    for (int32_t k = MapListHead(f, kListFree); k != -1; k = EntryLink(f, k))
        if (EntryOffset(f, k) == 60) region = k;
    ASSERT_NE(region, -1);
    EXPECT_EQ(EntryLength(f, region), 40u);
    int32_t big = NewMapEntry(f, kTagB);
    EXPECT_EQ(WriteWhole(f, big, Bytes(40, 'B')), 0);
    EXPECT_EQ(GetChunkOffset(f, big), 60);
    // This chunk starts at 108, directly behind the region, so a body that ran over the end would
    // damage it.
    EXPECT_EQ(ReadWhole(f, idx[4]), Bytes(8, 'x'));
    CloseContainer(f);
}

// Junk at the given place, as a delete or rewrite leaves it.
int32_t Junk(ChunkFile *f, int32_t offset, uint32_t length) {
    // The slot is filled in but put on no list. The tests hand it to FreeFileSpace, which does the
    // listing and merging.
    int32_t j = AllocMapEntry(f);
    SetEntryOffset(f, j, offset);
    SetEntryLength(f, j, length);
    SetEntryTag(f, j, kTagJunk);
    SetEntryFlags(f, j, kEntryUnused);
    return j;
}

TEST_F(Container, SpaceAtTheEndShrinksTheContainer) {
    ChunkFile *f = ChunkFileOpen(nullptr, kFormTQ93, 0);
    // With no file given, the container exists only in memory, so the space calculations can be
    // tested without any writing.
    ASSERT_EQ(ChunkFileCreate(f, nullptr, 0, 0), 0);
    // Each request grows by an 8-byte header: 10 becomes 18, from 44 to 62, and 3 becomes 4 and
    // then 12, from 62 to 74.
    EXPECT_EQ(AllocFileSpace(f, 10), 44);
    EXPECT_EQ(AllocFileSpace(f, 3), 62) << "sizes round up to even";
    EXPECT_EQ(ChunkFileEnd(f), 74);
    // Freed into an empty list, the last region stays listed even though it
    // touches the end.
    FreeFileSpace(f, Junk(f, 44, 10));
    EXPECT_EQ(ChunkFileEnd(f), 74);
    // Freeing the region at the end while the walk is at the last entry shrinks.
    FreeFileSpace(f, Junk(f, 62, 3));
    // The region from 62 to 74 was the last one, so it is cut off rather than listed. The region
    // at 44 now touches the end, which the next allocation relies on.
    EXPECT_EQ(ChunkFileEnd(f), 62);
    int32_t head = MapListHead(f, kListFree);
    EXPECT_EQ(EntryOffset(f, head), 44);
    EXPECT_EQ(EntryLink(f, head), -1);
    // Allocating more than the last free region holds, when it touches the
    // end, shrinks the end first and allocates from its start.
    EXPECT_EQ(AllocFileSpace(f, 30), 44);
    EXPECT_EQ(ChunkFileEnd(f), 44 + 38);
    EXPECT_EQ(MapListHead(f, kListFree), -1);
    ChunkFileClose(f);
}

TEST_F(Container, FreedRegionMergesWithBothNeighbours) {
    ChunkFile *f = ChunkFileOpen(nullptr, kFormTQ93, 0);
    ASSERT_EQ(ChunkFileCreate(f, nullptr, 0, 0), 0);
    for (int k = 0; k < 4; ++k) AllocFileSpace(f, 8); // 44, 60, 76, 92; end 108
    // First and third are freed while the second lies between them, so the list holds two separate
    // regions before the merge.
    FreeFileSpace(f, Junk(f, 44, 8));
    FreeFileSpace(f, Junk(f, 76, 8));
    int32_t unusedBefore = 0;
    for (int32_t u = MapListHead(f, kListUnused); u != -1; u = EntryLink(f, u)) ++unusedBefore;
    // The length of 7 has to round up to 8. Otherwise the region would stop one byte before 76 and
    // not meet its neighbour. Joined, 44 to 92 is 48 bytes, or a length of 40.
    FreeFileSpace(f, Junk(f, 60, 7));
    int32_t head = MapListHead(f, kListFree);
    EXPECT_EQ(EntryOffset(f, head), 44);
    EXPECT_EQ(EntryLength(f, head), 40u);
    EXPECT_EQ(EntryLink(f, head), -1);
    int32_t unusedAfter = 0;
    for (int32_t u = MapListHead(f, kListUnused); u != -1; u = EntryLink(f, u)) ++unusedAfter;
    EXPECT_EQ(unusedAfter, unusedBefore + 2) << "the freed entry and the merged neighbour become unused slots";
    // The chunk at 92 is still allocated, so the end cannot shrink.
    EXPECT_EQ(ChunkFileEnd(f), 108);
    ChunkFileClose(f);
}

TEST_F(Container, DirtyEmptyEntriesAreDroppedExceptSounds) {
    ChunkFile *f = Create();
    int32_t empty = NewMapEntry(f, kTagA);
    int32_t sound = NewMapEntry(f, kTagSnd);
    int32_t kept = NewMapEntry(f, kTagB);
    // The data is only held in memory and marked for writing; it reaches the file with the save.
    ASSERT_EQ(SetChunkData(f, kept, HandleOf(Text("data"))), 0);
    EXPECT_EQ(GetChunkSize(f, kept), 4u) << "a dirty entry answers its data's size";
    EXPECT_EQ(ChunkFileSave(f, 1850), 0);
    EXPECT_EQ(CheckChunkIndex(f, empty, kEntryUnused), kChunkUnusedEntry);
    EXPECT_EQ(CheckChunkIndex(f, sound, kEntryUnused), 0);
    // The empty sound has a real place in the file, so its header was written even though there is
    // no body.
    EXPECT_NE(GetChunkOffset(f, sound), -1);
    CloseContainer(f);
    f = Reopen();
    EXPECT_EQ(ReadWhole(f, kept), Text("data"));
    // Empty but present: the length is 0 and the tag is still found at the same index.
    EXPECT_EQ(GetChunkSize(f, sound), 0u);
    EXPECT_EQ(FindChunkFromStart(f, kTagSnd), sound);
    CloseContainer(f);
}

TEST_F(Container, LookupsAndClaims) {
    ChunkFile *f = Create();
    int32_t a = NewMapEntry(f, kTagA);
    int32_t b = NewMapEntry(f, kTagB);
    int32_t a2 = NewMapEntry(f, kTagA);
    // Searches go by index, so the lower of the two entries with this tag is found.
    EXPECT_EQ(FindChunkFromStart(f, kTagA), a);
    EXPECT_EQ(FindChunkFromStart(f, kTagC), -1);
    EXPECT_EQ(FindNextChunk(f, kTagA, a), a2);
    // 0 can stand for no result because that entry is the container itself. Callers must not test
    // both searches the same way, as the one from the start answers -1.
    EXPECT_EQ(FindNextChunk(f, kTagA, a2), 0) << "none further answers 0, not -1";
    // A tag of 0 matches any chunk; the search still begins behind the given index.
    EXPECT_EQ(FindNextChunk(f, 0, a), b);
    EXPECT_EQ(FindChunkFromStart(f, 0), a);
    // Claims make placeholders up to the wanted index.
    EXPECT_EQ(ClaimMapEntry(f, 9, kTagC), 1);
    EXPECT_EQ(MapUsed(f), 10);
    EXPECT_EQ(EntryTag(f, 8), kPlaceholderTag);
    EXPECT_EQ(ClaimMapEntry(f, 8, kTagB), 1);
    EXPECT_EQ(ClaimMapEntry(f, 8, kTagB), 0) << "a claimed index is no placeholder any more";
    EXPECT_EQ(ChunkFileGetResult(f), kChunkBadIndex);
    // An entry that already holds a chunk is refused, whichever tag is asked for.
    EXPECT_EQ(ClaimMapEntry(f, a, kTagC), 0);
    ChunkFileDeleteChunk(f, b);
    EXPECT_EQ(ClaimMapEntry(f, b, kTagC), 0) << "an unused entry cannot be claimed";
    CloseContainer(f);
}

// The map grows by half its capacity (at least the minimum), halving the
// growth when memory is refused.
TEST_F(Container, MapGrowthHalvesWhenRefused) {
    // The last argument is the starting capacity of the map.
    ChunkFile *f = ChunkFileOpen(nullptr, kFormTQ93, 20);
    ASSERT_EQ(ChunkFileCreate(f, nullptr, 0, 0), 0);
    EXPECT_EQ(MapCapacity(f), 20);
    while (MapUsed(f) < MapCapacity(f)) ASSERT_GE(NewMapEntry(f, kTagA), 0);
    // Half of 20 would be 10, but the minimum raises the growth to 20. When that is refused it is
    // halved to 10, which gives the 30 checked below.
    KvlSetAllocFailAt(1); // the first attempt (40 slots) is refused
    EXPECT_GE(NewMapEntry(f, kTagA), 0);
    KvlSetAllocFailAt(0);
    EXPECT_EQ(MapCapacity(f), 30);
    while (MapUsed(f) < MapCapacity(f)) ASSERT_GE(NewMapEntry(f, kTagA), 0);
    // Sixteen spare bytes are too few for any growth, so the halving runs out and the call has to
    // fail with a code and not loop.
    KvlSetMemoryBudget(KvlBytesInUse() + 16);
    EXPECT_EQ(NewMapEntry(f, kTagA), -1);
    EXPECT_EQ(ChunkFileGetResult(f), kChunkMapFull);
    // The budget is global, so it is lifted again before later code allocates.
    KvlSetMemoryBudget(0);
    ChunkFileClose(f);
}

// ---- result codes of corrupt and unusual files -------------------------------------------

struct CorruptCase {
    const char *name;
    // Changes the bytes in memory before they are written to disk. It uses the builder's field
    // positions, so one patch serves both byte orders.
    std::function<void(BuiltContainer &)> patch;
    // 201 is a wrong file tag, 207 a bad imap and 208 a bad map or entry. -39 comes back where the
    // file ends before what it announces.
    int32_t expected;
};

BuiltContainer Sample(bool be) {
    // The chunks get entries 3, 4 and 5. Their bodies have 5, 4 and 6 bytes, so one of them is
    // followed by padding.
    return BuildContainer(be, {{kTagA, Text("alpha")}, {kTagB, Text("beta")}, {kTagC, Text("gamma!")}}, 1850, 3);
}

TEST_F(Container, CorruptFilesGiveTheirResultCodes) {
    // In the file, offset 20 is the imap count and 24 the map offset. MapField counts from the
    // map's own header: 0 header size, 4 capacity, 8 used count, then the heads of the junk, free
    // and unused lists at 12, 16 and 20. EntryField counts within one entry: 0 tag, 4 length, 8
    // offset, 12 flags, 16 link. Each case starts from a valid sample, so its code comes from that
    // damage alone.
    const CorruptCase cases[] = {
        {"valid", [](BuiltContainer &) {}, 0},
        {"not RIFX", [](BuiltContainer &c) { Put32(c.bytes, 0, FourCC('R', 'I', 'F', 'F'), c.bigEndian); }, 201},
        {"empty file", [](BuiltContainer &c) { c.bytes.clear(); }, -39},
        {"imap count 0", [](BuiltContainer &c) { Put32(c.bytes, 20, 0, c.bigEndian); }, 207},
        {"imap map offset 0", [](BuiltContainer &c) { Put32(c.bytes, 24, 0, c.bigEndian); }, 207},
        {"imap map offset -1", [](BuiltContainer &c) { Put32(c.bytes, 24, 0xFFFFFFFFu, c.bigEndian); }, 207},
        {"map offset past the end", [](BuiltContainer &c) { Put32(c.bytes, 24, 0x7FFF0000u, c.bigEndian); }, -39},
        {"map chunk is no mmap", [](BuiltContainer &c) { Put32(c.bytes, c.mapOffset, kTagA, c.bigEndian); }, 208},
        {"map longer than the file",
         [](BuiltContainer &c) { Put32(c.bytes, c.mapOffset + 4, 0x10000000u, c.bigEndian); }, -39},
        {"map header size", [](BuiltContainer &c) { Put16(c.bytes, c.MapField(0), 20, c.bigEndian); }, 208},
        {"used above capacity", [](BuiltContainer &c) { Put32(c.bytes, c.MapField(8), 9, c.bigEndian); }, 208},
        {"capacity beyond the chunk", [](BuiltContainer &c) { Put32(c.bytes, c.MapField(4), 1000, c.bigEndian); }, 208},
        {"used below 3", [](BuiltContainer &c) { Put32(c.bytes, c.MapField(8), 2, c.bigEndian); }, 208},
        {"chunk past the container", [](BuiltContainer &c) { Put32(c.bytes, c.EntryField(5, 4), 4000, c.bigEndian); },
         208},
        {"chunk offset past the end",
         [](BuiltContainer &c) { Put32(c.bytes, c.EntryField(4, 8), 0x7FFFFF00u, c.bigEndian); }, 208},
        {"chunk offset before the container",
         [](BuiltContainer &c) { Put32(c.bytes, c.EntryField(4, 8), 0xFFFFFF00u, c.bigEndian); }, 208},
        {"chunks overlap",
         [](BuiltContainer &c) { Put32(c.bytes, c.EntryField(4, 8), c.chunkOffsets[0] + 2, c.bigEndian); }, 208},
        {"chunk over the header", [](BuiltContainer &c) { Put32(c.bytes, c.EntryField(4, 8), 16, c.bigEndian); }, 208},
        {"chunk at an odd offset",
         [](BuiltContainer &c) { Put32(c.bytes, c.EntryField(5, 8), c.chunkOffsets[2] + 1, c.bigEndian); }, 208},
        {"map at an odd offset", [](BuiltContainer &c) { Put32(c.bytes, 24, c.mapOffset + 1, c.bigEndian); }, 208},
        {"container claims more than the file",
         [](BuiltContainer &c) {
             // Entry 0 is the container itself, so this is its total length, set 100 bytes beyond
             // the real end.
             Put32(c.bytes, c.EntryField(0, 4), static_cast<uint32_t>(c.bytes.size()) + 100, c.bigEndian);
         },
         -39},
        {"unused list points outside the map",
         [](BuiltContainer &c) { Put32(c.bytes, c.MapField(20), 40, c.bigEndian); }, 208},
        {"unused list names a used entry", [](BuiltContainer &c) { Put32(c.bytes, c.MapField(20), 4, c.bigEndian); },
         208},
        {"unused list loops",
         [](BuiltContainer &c) {
             // Raising the used count to 8 brings entries 6 and 7 into the map. They link to each
             // other, so a walk from 6 goes 6, 7, 6 and would never reach -1.
             Put32(c.bytes, c.MapField(8), 8, c.bigEndian);
             for (int32_t i : {6, 7}) {
                 Put32(c.bytes, c.EntryField(i, 0), kTagFree, c.bigEndian);
                 Put16(c.bytes, c.EntryField(i, 12), 0x000C, c.bigEndian);
                 Put32(c.bytes, c.EntryField(i, 16), i == 6 ? 7 : 6, c.bigEndian);
             }
             Put32(c.bytes, c.MapField(20), 6, c.bigEndian);
         },
         208},
        {"junk list names entry 1", [](BuiltContainer &c) { Put32(c.bytes, c.MapField(12), 1, c.bigEndian); }, 208},
        {"free region outside the container",
         [](BuiltContainer &c) {
             // The added entry is well formed, with a place inside the file and a link that ends
             // the list. Only its length of 100000 is wrong, so the code comes from the range
             // check.
             Put32(c.bytes, c.MapField(8), 7, c.bigEndian);
             Put32(c.bytes, c.EntryField(6, 0), kTagJunk, c.bigEndian);
             Put32(c.bytes, c.EntryField(6, 4), 100000, c.bigEndian);
             Put32(c.bytes, c.EntryField(6, 8), 44, c.bigEndian);
             Put16(c.bytes, c.EntryField(6, 12), 0x0004, c.bigEndian);
             Put32(c.bytes, c.EntryField(6, 16), 0xFFFFFFFFu, c.bigEndian);
             Put32(c.bytes, c.MapField(16), 6, c.bigEndian);
         },
         208},
        {"compressed movie form", [](BuiltContainer &c) { Put32(c.bytes, 8, kFormKBSM, c.bigEndian); },
         208}, // no "Fver" first
        {"compressed cast form", [](BuiltContainer &c) { Put32(c.bytes, 8, kFormKBSC, c.bigEndian); }, 208},
        {"file cut inside the header", [](BuiltContainer &c) { c.bytes.resize(30); }, -39},
    };
    // Each patch writes in the order of its sample, so both passes do the same damage and must
    // give the same code.
    for (bool be : {false, true}) {
        for (const CorruptCase &k : cases) {
            BuiltContainer c = Sample(be);
            k.patch(c);
            WriteFileBytes(path, c.bytes);
            int32_t r = 0;
            ChunkFile *f = Reopen(&r);
            EXPECT_EQ(r, k.expected) << k.name << (be ? " (big-endian)" : " (little-endian)");
            // The code can still be asked for after a failed open, which is why the file object is
            // returned even then.
            EXPECT_EQ(ChunkFileGetResult(f), r);
            if (r == 0) {
                EXPECT_EQ(ReadWhole(f, 3), Text("alpha"));
                EXPECT_EQ(ReadWhole(f, 5), Text("gamma!"));
            }
            CloseContainer(f);
        }
    }
}

TEST_F(Container, FormMustMatchTheExpectedOne) {
    // The file carries a form that differs from the one the first open asks for; everything else
    // in it is valid.
    WriteFileBytes(path, BuildContainer(false, {{kTagA, Text("x")}}, 1850, 1, FourCC('A', 'B', 'C', 'D')).bytes);
    int32_t r = 0;
    ChunkFile *f = Reopen(&r, kFormTQ93);
    EXPECT_EQ(r, kChunkNotRifx);
    CloseContainer(f);
    f = Reopen(&r, 0);
    EXPECT_EQ(r, 0) << "form 0 takes the file's form";
    CloseContainer(f);
}

// Index checks, reads and writes, and their codes, one row per call.
TEST_F(Container, CallResultCodes) {
    ChunkFile *f = Create();
    int32_t a = NewMapEntry(f, kTagA);
    // The six bytes matter below: a read of 16 gets 6, and the read after it is at the end.
    WriteWhole(f, a, Text("abcdef"));
    int32_t gone = NewMapEntry(f, kTagB);
    WriteWhole(f, gone, Text("x"));
    ChunkFileDeleteChunk(f, gone);
    uint8_t buf[16];
    uint32_t n = 0;
    // The rows share one file and run in order. Several depend on a chunk that an earlier row
    // opened or closed, so they cannot be reordered or run alone.
    struct Row {
        const char *name;
        std::function<int32_t()> call;
        int32_t expected;
    } rows[] = {
        {"index -1", [&] { return CheckChunkIndex(f, -1, kEntryUnused); }, 203},
        {"other negative index", [&] { return CheckChunkIndex(f, -7, kEntryUnused); }, 203},
        {"index beyond the map", [&] { return CheckChunkIndex(f, 99, kEntryUnused); }, 204},
        {"unused entry", [&] { return CheckChunkIndex(f, gone, kEntryUnused); }, 205},
        {"unused entry read",
         [&] {
             // ReadChunk returns a handle, so the reason for a failure has to be asked for
             // separately.
             ReadChunk(f, gone);
             return ChunkFileGetResult(f);
         },
         205},
        {"unused entry read begin", [&] { return ChunkReadBegin(f, gone); }, 205},
        {"delete unused", [&] { return ChunkFileDeleteChunk(f, gone); }, 205},
        {"write bytes with none open", [&] { return ChunkWriteBytes(f, "x", 1); }, 203},
        {"write end with none open", [&] { return ChunkWriteEnd(f); }, 203},
        {"read bytes with none open",
         [&] {
             // The count goes in as the number wanted and comes back as the number read, so it is
             // set before every call.
             n = 4;
             return ChunkReadBytes(f, buf, &n);
         },
         203},
        {"read begin", [&] { return ChunkReadBegin(f, a); }, 0},
        {"read more than there is",
         [&] {
             n = 16;
             int32_t r = ChunkReadBytes(f, buf, &n);
             // Folds two checks into the row's one number: the call must succeed and must report 6
             // bytes.
             return r == 0 && n == 6 ? 0 : -1;
         },
         0},
        {"read past the end",
         [&] {
             n = 16;
             return ChunkReadBytes(f, buf, &n);
         },
         206},
        {"write past the announced size",
         [&] {
             // Five bytes into an announced four are refused, but the chunk stays open. The next
             // row adds three, and the end then fails because one byte is still owed.
             ChunkWriteBegin(f, a, 4);
             return ChunkWriteBytes(f, "12345", 5);
         },
         210},
        {"the chunk stays open after it", [&] { return ChunkWriteBytes(f, "123", 3); }, 0},
        {"end short of the announced size", [&] { return ChunkWriteEnd(f); }, 210},
        {"explicit position past the size",
         [&] {
             // Two plus three is five, past the announced four, so a write at an explicit position
             // is held to the same limit as one that simply continues.
             ChunkWriteBegin(f, a, 4);
             ChunkWriteSeek(f, 2);
             return ChunkWriteBytes(f, "123", 3);
         },
         210},
        {"explicit position inside",
         [&] {
             // -1 goes back to the running position, still 0 after the refused write. The four
             // bytes complete the chunk, and Q then replaces the second one, which gives wQyz.
             ChunkWriteSeek(f, -1);
             ChunkWriteBytes(f, "wxyz", 4);
             ChunkWriteSeek(f, 1);
             ChunkWriteBytes(f, "Q", 1);
             return ChunkWriteEnd(f);
         },
         0},
    };
    for (const Row &row : rows) EXPECT_EQ(row.call(), row.expected) << row.name;
    EXPECT_EQ(ReadWhole(f, a), Text("wQyz"));
    CloseContainer(f);

    // No stream bound.
    ChunkFile *bare = ChunkFileOpen(nullptr, kFormTQ93, 0);
    // The map works without a stream, so adding an entry succeeds and only the calls that touch a
    // file are refused.
    ASSERT_EQ(ChunkFileCreate(bare, nullptr, 0, 0), 0);
    int32_t i = NewMapEntry(bare, kTagA);
    EXPECT_EQ(ChunkFileSave(bare, 1850), kChunkNoStream);
    EXPECT_EQ(WriteChunk(bare, i), kChunkNoStream);
    EXPECT_EQ(ChunkWriteBegin(bare, i, 3), kChunkNoStream);
    // A null file has no error to report, so it answers 0.
    EXPECT_EQ(ChunkFileGetResult(nullptr), 0);
    ChunkFileClose(bare);
}

TEST_F(Container, OutOfMemoryWhileReadingGivesTheMemoryResult) {
    WriteFileBytes(path, Sample(false).bytes);
    ChunkFile *f = Reopen();
    KvlSetAllocFailAt(1);
    EXPECT_EQ(ReadChunk(f, 3), nullptr);
    KvlSetAllocFailAt(0);
    EXPECT_EQ(ChunkFileGetResult(f), kKvlMemFull);
    // The failure leaves no damage behind: the same chunk reads normally once memory is available.
    EXPECT_EQ(ReadWhole(f, 3), Text("alpha"));
    CloseContainer(f);
}

TEST_F(Container, UnknownSizeWritesGrowTheEndAndFailuresCutItBack) {
    // Switched on before the file is created, so that its stream already goes through the write
    // budget.
    UseBudgetedStreams(true);
    ChunkFile *f = Create();
    int32_t a = NewMapEntry(f, kTagA);
    int64_t end = ChunkFileEnd(f);
    // A size of -1 means it is not known yet. The chunk goes to the end of the container, where it
    // can grow freely.
    ASSERT_EQ(ChunkWriteBegin(f, a, -1), 0);
    EXPECT_EQ(ChunkWriteBytes(f, "12345", 5), 0);
    EXPECT_EQ(ChunkWritePos(f), 5);
    EXPECT_EQ(ChunkWriteEnd(f), 0);
    // 8 bytes of header and the 5 of the body rounded up to 6.
    EXPECT_EQ(ChunkFileEnd(f), end + 8 + 6);
    EXPECT_EQ(ReadWhole(f, a), Text("12345"));
    // A write that fails abandons the chunk and cuts the stream back.
    int32_t b = NewMapEntry(f, kTagB);
    end = ChunkFileEnd(f);
    ASSERT_EQ(ChunkWriteBegin(f, b, -1), 0);
    // Armed only after the chunk was begun, so it is the write of the body that fails.
    gWriteBudget.armed = true;
    gWriteBudget.left = 0;
    EXPECT_EQ(ChunkWriteBytes(f, "xyz", 3), -36);
    gWriteBudget.armed = false;
    EXPECT_EQ(ChunkFileEnd(f), end);
    // The entry stays in the map but has no place in the file, as before the write.
    EXPECT_EQ(GetChunkOffset(f, b), -1);
    EXPECT_EQ(ChunkWriteBytes(f, "xyz", 3), kChunkBadIndex) << "the write is no longer open";
    // The file on disk is cut as well, not just the end the container keeps in memory.
    EXPECT_EQ(static_cast<int64_t>(ReadFileBytes(path).size()), end);
    CloseContainer(f);
}

// A save that fails part-way loses nothing that was saved: every chunk reads
// back old or new, and a later save completes the work.
TEST_F(Container, FailedSavesNeverLoseWhatWasSaved) {
    UseBudgetedStreams(true);
    ChunkFile *f = Create();
    int32_t idx[4];
    for (int k = 0; k < 4; ++k) {
        idx[k] = NewMapEntry(f, kTagA + static_cast<uint32_t>(k));
        // Lengths 10 to 13 and fill bytes a to d, so a chunk read from the wrong place shows both
        // in size and in content.
        WriteWhole(f, idx[k], Bytes(static_cast<size_t>(10 + k), static_cast<uint8_t>('a' + k)));
    }
    ASSERT_EQ(ChunkFileSave(f, 1850), 0);
    CloseContainer(f);
    const Bytes original = ReadFileBytes(path);

    int failures = 0;
    // Each pass allows the save a little more writing than the last, so it is broken off at one
    // point after another until it gets through.
    for (uint64_t budget = 0;; ++budget) {
        WriteFileBytes(path, original);
        f = Reopen();
        // New content for two chunks, loaded data for a third, one deleted.
        ASSERT_EQ(WriteWhole(f, idx[0], Bytes(30, 'A')), 0);
        ASSERT_EQ(SetChunkData(f, idx[1], HandleOf(Bytes(7, 'B'))), 0);
        ChunkFileDeleteChunk(f, idx[3]);
        int32_t added = NewMapEntry(f, FourCC('N', 'E', 'W', ' '));
        ASSERT_EQ(SetChunkData(f, added, HandleOf(Text("fresh"))), 0);
        // The budget covers the save alone; the preparation above and the checks below write
        // freely.
        gWriteBudget.armed = true;
        gWriteBudget.left = budget;
        int32_t r = ChunkFileSave(f, 1850);
        gWriteBudget.armed = false;
        if (r == 0) {
            CloseContainer(f);
            break;
        }
        ++failures;
        // What is on disk now is the old save or the new one, whole.
        ChunkFile *g = Reopen();
        // g reads through the map on disk, while f still holds its unsaved changes in memory. That
        // is what another reader would see after the failure.
        Bytes c0 = ReadWhole(g, idx[0]), c1 = ReadWhole(g, idx[1]), c2 = ReadWhole(g, idx[2]);
        EXPECT_TRUE(c0 == Bytes(10, 'a') || c0 == Bytes(30, 'A')) << "budget " << budget;
        EXPECT_TRUE(c1 == Bytes(11, 'b') || c1 == Bytes(7, 'B')) << "budget " << budget;
        // This chunk was not changed, so unlike the other two it has only one right answer.
        EXPECT_EQ(c2, Bytes(12, 'c')) << "budget " << budget;
        CloseContainer(g);
        // A later save on the same file completes it.
        EXPECT_EQ(ChunkFileSave(f, 1850), 0) << "budget " << budget;
        CloseContainer(f);
        g = Reopen();
        EXPECT_EQ(ReadWhole(g, idx[1]), Bytes(7, 'B')) << "budget " << budget;
        EXPECT_EQ(ReadWhole(g, added), Text("fresh")) << "budget " << budget;
        EXPECT_EQ(CheckChunkIndex(g, idx[3], kEntryUnused), kChunkUnusedEntry) << "budget " << budget;
        CloseContainer(g);
        // Ends the test if the save never succeeds; the loop has no other limit.
        ASSERT_LT(budget, 100000u);
    }
    // Makes sure the loop really met failures. If the budget had no effect, the first pass would
    // succeed and nothing above would have been tested.
    EXPECT_GT(failures, 10);
}

TEST_F(Container, ReservedMapIsWrittenInItsPlace) {
    ChunkFile *f = Create();
    int32_t a = NewMapEntry(f, kTagA);
    // Sets space aside for the map before any chunk has a place, so the map gets 44 and the chunk
    // goes behind it.
    EXPECT_EQ(ReserveMapSpace(f), 0);
    int32_t reserved = GetChunkOffset(f, 2);
    EXPECT_EQ(reserved, 44);
    WriteWhole(f, a, Text("after the map"));
    EXPECT_EQ(ChunkFileSave(f, 1850), 0);
    // Entry 2 is the map itself. One added chunk still fits in the reserved capacity, so the map
    // must not move.
    EXPECT_EQ(GetChunkOffset(f, 2), reserved);
    CloseContainer(f);
    Bytes saved = ReadFileBytes(path);
    EXPECT_EQ(Get32(saved, 24, false), 44u);
    f = Reopen();
    EXPECT_EQ(ReadWhole(f, a), Text("after the map"));
    CloseContainer(f);
}

TEST_F(Container, ReservedMapThatOutgrewItsPlaceMoves) {
    // A capacity of 3 holds just the container's own entries, so the space reserved next has no
    // room for even one chunk.
    ChunkFile *f = ChunkFileOpen(nullptr, kFormTQ93, 3);
    FileSpec spec = LocalSpec(path);
    ASSERT_EQ(ChunkFileAttach(f, &spec, 0, 1), 0);
    EXPECT_EQ(ReserveMapSpace(f), 0);
    // Ten chunks take entries 3 to 12 and force the map to grow well beyond its reserved place.
    for (int k = 0; k < 10; ++k) WriteWhole(f, NewMapEntry(f, kTagA), Bytes(3, 'x'));
    EXPECT_EQ(ChunkFileSave(f, 1850), 0);
    EXPECT_NE(GetChunkOffset(f, 2), 44);
    CloseContainer(f);
    f = Reopen();
    // The last and the first chunk are read, the two that would suffer if the larger map had been
    // written over what follows 44.
    EXPECT_EQ(ReadWhole(f, 12), Bytes(3, 'x'));
    EXPECT_EQ(ReadWhole(f, 3), Bytes(3, 'x'));
    CloseContainer(f);
}

TEST_F(Container, CopyBetweenContainersAndOutsideAppends) {
    ChunkFile *f = Create();
    int32_t a = NewMapEntry(f, kTagA);
    Bytes big(100000, 0);
    // Multiplying by 7 runs through all 256 byte values before repeating, so a block that is
    // dropped or shifted shows unless it is a multiple of 256 bytes.
    for (size_t k = 0; k < big.size(); ++k) big[k] = static_cast<uint8_t>(k * 7);
    WriteWhole(f, a, big);
    std::string other = path + ".copy";
    ChunkFile *g = ChunkFileOpen(nullptr, kFormTQ93, 0);
    FileSpec os = LocalSpec(other);
    ASSERT_EQ(ChunkFileAttach(g, &os, 0, 1), 0);
    // The copy goes into an entry that has to exist already in the target.
    int32_t t = NewMapEntry(g, kTagA);
    EXPECT_EQ(CopyChunk(f, a, g, t), 0);
    EXPECT_EQ(ReadWhole(g, t), big);

    // An outside writer appends a whole chunk while the stream is closed.
    int32_t b = NewMapEntry(g, kTagB);
    // From here until the matching end the container keeps its stream closed, so another writer
    // can add to the file.
    ASSERT_EQ(ChunkAppendBegin(g, b), 0);
    FILE *out = std::fopen(other.c_str(), "ab");
    Bytes chunk;
    // The outside writer supplies the whole chunk, with the header in the file's own little-endian
    // order. The length is 5 and no pad byte is added.
    Put32(chunk, 0, kTagB, false);
    Put32(chunk, 4, 5, false);
    for (char ch : std::string("added")) chunk.push_back(static_cast<uint8_t>(ch));
    std::fwrite(chunk.data(), 1, chunk.size(), out);
    // Closing flushes the bytes to disk, which has to happen before the container looks at the
    // file again.
    std::fclose(out);
    ASSERT_EQ(ChunkAppendEnd(g, b), 0);
    EXPECT_EQ(GetChunkSize(g, b), 5u);
    EXPECT_EQ(ChunkFileSave(g, 1850), 0);
    CloseContainer(g);
    g = OpenContainerFile(os, nullptr);
    EXPECT_EQ(ReadWhole(g, b), Text("added"));
    EXPECT_EQ(ReadWhole(g, t), big);
    CloseContainer(g);
    CloseContainer(f);
    unlink(other.c_str());
}

TEST_F(Container, DetachedFileAttachesAgain) {
    ChunkFile *f = Create();
    int32_t a = NewMapEntry(f, kTagA);
    WriteWhole(f, a, Text("kept"));
    ASSERT_EQ(ChunkFileSave(f, 1850), 0);
    EXPECT_EQ(ChunkFileDetach(f), 0);
    // Detaching empties the map but keeps the object, so a further attach can fill it again.
    EXPECT_EQ(MapUsed(f), 0);
    EXPECT_EQ(ReadChunk(f, a), nullptr);
    // With no entries left, index 3 is simply out of range; the code does not say that the file is
    // detached.
    EXPECT_EQ(ChunkFileGetResult(f), kChunkIndexRange);
    EXPECT_EQ(ChunkFileSave(f, 1850), 0) << "nothing to save";
    FileSpec spec = LocalSpec(path);
    // The map is read from disk again, and the chunk has the same index as before the detach.
    ASSERT_EQ(ChunkFileAttach(f, &spec, 0, 0), 0);
    EXPECT_EQ(ReadWhole(f, a), Text("kept"));
    CloseContainer(f);
}

TEST_F(Container, ReadsAtAnExplicitPosition) {
    WriteFileBytes(path, Sample(false).bytes);
    ChunkFile *f = Reopen();
    char out[8] = {};
    const struct {
        // Chunk 5 holds the six bytes gamma!. From position 4 only two are left: a request for 5
        // is refused whole with 206 and the position stays, but with partial set it gets a! and
        // moves to 6. At or past the end even a partial read gives 206.
        uint32_t position, count;
        int32_t partial;
        int32_t result;
        uint32_t got, next;
        const char *bytes;
    } rows[] = {
        {0, 3, 0, 0, 3, 3, "gam"}, {3, 3, 0, 0, 3, 6, "ma!"}, {4, 5, 0, 206, 0, 4, ""},
        {4, 5, 1, 0, 2, 6, "a!"},  {6, 1, 1, 206, 0, 6, ""},  {99, 1, 1, 206, 0, 99, ""},
    };
    for (const auto &r : rows) {
        // Both are passed by address and changed by the call, so each row works on copies.
        uint32_t pos = r.position, n = r.count;
        // Cleared for each row so that the bytes read end in a zero, which the string comparison
        // needs, and nothing is left from the row before.
        std::memset(out, 0, sizeof out);
        EXPECT_EQ(ReadChunkAt(f, 5, &pos, out, &n, r.partial), r.result) << r.position << "+" << r.count;
        EXPECT_EQ(n, r.got) << r.position << "+" << r.count;
        EXPECT_EQ(pos, r.next) << r.position << "+" << r.count;
        EXPECT_STREQ(out, r.bytes) << r.position << "+" << r.count;
    }
    uint32_t pos = 0, n = 1;
    EXPECT_EQ(ReadChunkAt(f, 40, &pos, out, &n, 1), kChunkIndexRange);
    CloseContainer(f);
}

TEST_F(Container, ProgressCountsEveryByteRead) {
    WriteFileBytes(path, Sample(false).bytes);
    ChunkFile *f = Reopen();
    uint32_t seen = 0;
    // The callback is given the running total, so it stores the number and does not add it up. The
    // counter must stay alive as long as the file can call back.
    SetChunkFileProgress(
        f, [](ChunkFile *, uint32_t total, void *c) { *static_cast<uint32_t *>(c) = total; }, &seen);
    ReadWhole(f, 3);
    // 5 bytes of body and 8 of header. The pad byte behind the odd body is not counted.
    EXPECT_EQ(seen, 5u + 8);
    ChunkReadBegin(f, 4);
    uint8_t b[3];
    uint32_t n = 3;
    ChunkReadBytes(f, b, &n);
    ChunkReadEnd(f);
    // The total carries on from 13: beginning the read costs the 8-byte header, and then only the
    // 3 bytes asked for are added, not the whole chunk.
    EXPECT_EQ(seen, 13u + 8 + 3);
    CloseContainer(f);
}

} // namespace
