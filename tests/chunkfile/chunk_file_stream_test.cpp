// The file-stream component: one chunk of a chunk file read or written as a
// component stream, its answers at every edge, and the support-layer stream
// that OpenFileStreamObject wraps around it.
#include <cstring>
#include <gtest/gtest.h>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "zem/component/chunk_file_stream.h"
#include "zem/component/class_registry.h"
#include "zem/component/file_stream.h"
#include "zem/component/zem_objects.h"

#include "chunk_fixture.h"
#include "chunk_test_fixture.h"
#include "platform/annex_modules.h"
#include "platform/filespec.h"
#include "platform/stream.h"

namespace {

// Drives the file-stream component over one chunk of a temporary container and checks the answer
// and position after each kind of call. The fixture registers the component's module, notes how
// many stream objects are alive and writes ten digits into a chunk. Make creates an object and
// fills its instance data directly, and T reaches its method table. A stream has to be opened
// before use and can be opened again after a close; while closed it answers with an error code it
// holds. TearDown expects the live count to be back where it was, so a test must release what it
// makes.
const uint32_t kTagA = FourCC('A', 'A', 'A', 'A');
const uint32_t kTagB = FourCC('B', 'B', 'B', 'B');

// The digits make positions easy to check: the character at offset n is the digit n.
class ChunkFileStream : public TempFileTest {
protected:
    // The program's registry holds the decompressors other tests use: the
    // module is added to it once, before the block count is taken.
    void SetUp() override {
        AnnexModule module;
        ASSERT_EQ(AnnexModuleFromEntries("", EngineModuleRegister, FindFileStreamInterface, FindFileStreamClass,
                                         FileStreamCanUnload, ListFileStreamClasses, &module),
                  kAnnexOpened);
        const uint32_t added = ZemRegistryAddModule(&module);
        // The registry outlasts a single test, so from the second test on the class is already
        // there and the duplicate answer is as good as success.
        ASSERT_TRUE(added == 0u || added == SNV_E_DUPLICATE_CLASS) << std::hex << added;
        AnnexModuleClose(&module);
        TempFileTest::SetUp();
        // Taken as a baseline, so the counts are compared relative to it and not to zero.
        live = FileStreamLiveCount();
        file = ChunkFileOpen(nullptr, kFormTQ93, 0);
        FileSpec spec = LocalSpec(path);
        ASSERT_EQ(ChunkFileAttach(file, &spec, 0, 1), 0);
        chunk = NewMapEntry(file, kTagA);
        ASSERT_EQ(WriteWhole(file, chunk, Text("0123456789")), 0);
    }
    // Objects are counted here, not freed: a test that forgets a release fails at this point.
    void TearDown() override {
        CloseContainer(file);
        EXPECT_EQ(FileStreamLiveCount(), live) << "file-stream objects left alive";
        TempFileTest::TearDown();
    }
    // A stream object on the chunk, not open.
    void *Make(int32_t index, uint32_t size) {
        void *object = nullptr;
        // InterfaceOwner leads from the interface pointer to the object behind it, whose instance
        // data is then overwritten: the file, the chunk index, the size, zeros, and last
        // 0x80040050, the code a stream answers with while it is not open.
        EXPECT_EQ(ZemCreateInstance(AsZemGuid(&kFileStreamClass), AsZemGuid(&kFileStreamInterface), &object), 0u);
        *static_cast<FileStreamData *>(SNV_INSTANCE_DATA(InterfaceOwner(object))) = {
            file, static_cast<uint32_t>(index), size, 0, 0, 0, 0, 0x80040050u};
        return object;
    }
    // An interface pointer points at a pointer to its method table, so one dereference gives the
    // methods. The object itself has to be passed again as the first argument of a call.
    static const FileStreamMethods *T(void *o) { return *static_cast<const FileStreamMethods *const *>(o); }
    ChunkFile *file = nullptr;
    int32_t chunk = -1;
    // Number of stream objects alive when the test began.
    int32_t live = 0;
};

// Walks one read stream through its life: refused while closed, opened, read to its end, closed,
// and refused again.
TEST_F(ChunkFileStream, ReadsTheChunkAndEndsAtItsEnd) {
    void *s = Make(chunk, 10);
    EXPECT_EQ(T(s)->read(s, nullptr, 0, nullptr), 0x80040050u) << "not open";
    ASSERT_EQ(T(s)->open(s, 0, 7), 0u);
    // Opening twice is refused with a code of its own and leaves the stream open and usable.
    EXPECT_EQ(T(s)->open(s, 0, 7), 0x80040051u);
    // Both start at 9 so that the values 0 and 7 can come only from the call; the 7 is open's last
    // argument handed back.
    uint32_t mode = 9, word = 9;
    ASSERT_EQ(T(s)->getMode(s, &mode, &word), 0u);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(word, 7u);
    char buffer[100] = {};
    uint32_t got = 0;
    ASSERT_EQ(T(s)->read(s, buffer, 6, &got), 0u);
    EXPECT_EQ(std::string(buffer, got), "012345");
    // 100 asked, 4 left: with the count pointer the 4 and 0.
    ASSERT_EQ(T(s)->read(s, buffer, 100, &got), 0u);
    EXPECT_EQ(std::string(buffer, got), "6789");
    // Without it: the bytes read, and the end.
    ASSERT_EQ(T(s)->setPosition(s, 8), 0u);
    EXPECT_EQ(T(s)->read(s, buffer, 100, nullptr), 0x80040054u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    uint32_t at = 0;
    // From 8, two bytes were read, so the position is 10: a short read moves on even when its
    // answer is a failure code.
    ASSERT_EQ(T(s)->getPosition(s, &at), 0u);
    EXPECT_EQ(at, 10u);
    EXPECT_EQ(T(s)->write(s, "x", 1, 0), SNV_E_BAD_ARGUMENT) << "a read stream";
    // The support layer's own error number is kept beside the component's answer.
    EXPECT_EQ(FileStreamSupportError(), 101);
    EXPECT_EQ(T(s)->slot6(s), SNV_E_SERVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(T(s)->slot14(s, 0), 0x80040053u);
    uint32_t size = 0;
    ASSERT_EQ(T(s)->slot15(s, &size), 0u);
    EXPECT_EQ(size, 10u);
    ASSERT_EQ(T(s)->close(s), 0u);
    EXPECT_EQ(T(s)->close(s), 0x80040050u) << "closed twice";
    // Closing puts the not-open code back, so calls that worked before the close are refused
    // again.
    EXPECT_EQ(T(s)->getPosition(s, &at), 0x80040050u);
    T(s)->release(s);
}

TEST_F(ChunkFileStream, SeeksAreCheckedAgainstTheSize) {
    void *s = Make(chunk, 10);
    ASSERT_EQ(T(s)->open(s, 0, 0), 0u);
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. Rows build
    // on one another: 2 from position 4 gives 6, and -3 from 10 gives 7. A target outside 0 to 10
    // is refused but still becomes the position, so 10 from the end gives 20, and -11 from the
    // start is held as an unsigned 0xFFFFFFF5.
    struct Row {
        int32_t offset, origin;
        SnvResult answer;
        uint32_t position;
    } rows[] = {
        {4, 0, 0, 4},
        {2, 1, 0, 6},
        {-1, 2, 0, 9},
        {0, 2, 0, 10},
        {-3, 1, 0, 7},
        {10, 2, 0x80040053u, 20},
        {-11, 0, 0x80040053u, 0xFFFFFFF5u},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(T(s)->seek(s, r.offset, r.origin), r.answer) << r.offset << " from " << r.origin;
        uint32_t at = 0;
        ASSERT_EQ(T(s)->getPosition(s, &at), 0u);
        EXPECT_EQ(at, r.position) << "the position stays where the seek put it";
        // A refused seek leaves the position out of range, so it is put back to 7 before the next
        // row.
        if (r.answer != 0) {
            ASSERT_EQ(T(s)->setPosition(s, 7), 0u);
        }
    }
    // An origin other than 0, 1 and 2 is refused.
    EXPECT_EQ(T(s)->seek(s, 0, 3), 0x80040053u);
    // Past the end, a read fails.
    EXPECT_EQ(T(s)->seek(s, 10, 2), 0x80040053u);
    // The refused seek has left the position at 20, which is where this read starts.
    char buffer[4];
    uint32_t got = 5;
    EXPECT_NE(T(s)->read(s, buffer, 1, &got), 0u);
    ASSERT_EQ(T(s)->close(s), 0u);
    T(s)->release(s);
}

// The size given to Make is what the writes have to add up to: 3 + 2 = 5.
TEST_F(ChunkFileStream, WritesTheChunkItAnnounced) {
    const int32_t b = NewMapEntry(file, kTagB);
    void *s = Make(b, 5);
    // Mode 2 opens for writing, mode 0 for reading.
    ASSERT_EQ(T(s)->open(s, 2, 2), 0u);
    uint32_t size = 0;
    // A write stream does not answer for its size, although a read stream does.
    EXPECT_EQ(T(s)->getSize(s, &size), SNV_E_SERVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(T(s)->slot14(s, 0), SNV_E_SERVICE_NOT_IMPLEMENTED);
    ASSERT_EQ(T(s)->write(s, "abc", 3, 0), 0u);
    ASSERT_EQ(T(s)->write(s, "de", 2, 0), 0u);
    char buffer[4];
    EXPECT_EQ(T(s)->read(s, buffer, 1, nullptr), SNV_E_BAD_ARGUMENT) << "a write stream";
    uint32_t at = 0;
    ASSERT_EQ(T(s)->getPosition(s, &at), 0u);
    EXPECT_EQ(at, 5u);
    // The stream is closed before the chunk is read back, so the check sees the finished chunk.
    ASSERT_EQ(T(s)->close(s), 0u);
    T(s)->release(s);
    EXPECT_EQ(ReadWhole(file, b), Text("abcde"));
}

// Closed and opened again, a stream starts at the chunk's start: a read
// gives the first bytes again, and a rewrite counts from 0 and writes the
// whole chunk anew.
TEST_F(ChunkFileStream, OpenedAgainItStartsAtTheStart) {
    void *s = Make(chunk, 10);
    char buffer[4] = {};
    uint32_t got = 0, at = 99;
    ASSERT_EQ(T(s)->open(s, 0, 0), 0u);
    ASSERT_EQ(T(s)->read(s, buffer, 4, &got), 0u);
    ASSERT_EQ(T(s)->close(s), 0u);
    ASSERT_EQ(T(s)->open(s, 0, 0), 0u);
    // The first opening ended at position 4; without a reset the next read would give "456" and
    // not "012".
    ASSERT_EQ(T(s)->getPosition(s, &at), 0u);
    EXPECT_EQ(at, 0u);
    ASSERT_EQ(T(s)->read(s, buffer, 3, &got), 0u);
    EXPECT_EQ(std::string(buffer, got), "012");
    ASSERT_EQ(T(s)->close(s), 0u);
    T(s)->release(s);

    const int32_t b = NewMapEntry(file, kTagB);
    void *w = Make(b, 2);
    ASSERT_EQ(T(w)->open(w, 2, 0), 0u);
    ASSERT_EQ(T(w)->write(w, "xy", 2, 0), 0u);
    ASSERT_EQ(T(w)->close(w), 0u);
    // The announced size is 2 for each opening, so a count carried over from "xy" would leave no
    // room for "pq".
    ASSERT_EQ(T(w)->open(w, 2, 0), 0u);
    ASSERT_EQ(T(w)->getPosition(w, &at), 0u);
    EXPECT_EQ(at, 0u);
    ASSERT_EQ(T(w)->write(w, "pq", 2, 0), 0u);
    ASSERT_EQ(T(w)->getPosition(w, &at), 0u);
    EXPECT_EQ(at, 2u);
    ASSERT_EQ(T(w)->close(w), 0u);
    T(w)->release(w);
    // The second writing replaces the first: the chunk holds "pq", not "xypq".
    EXPECT_EQ(ReadWhole(file, b), Text("pq"));
}

// A mode other than 0 and 2 gives support error 101, a chunk index that is not in the map gives
// 116. The stream stays closed in either case.
TEST_F(ChunkFileStream, OpenRefusesOtherModesAndBadChunks) {
    struct Row {
        // 0 stands for the fixture's chunk, whose index is not known when the table is built.
        int32_t index;
        uint32_t mode;
        SnvResult answer;
        int32_t support;
    } rows[] = {
        {0, 1, SNV_E_STREAM_MODE, 101},
        {0, 3, SNV_E_STREAM_MODE, 101},
        {999, 0, SNV_E_BAD_ARGUMENT, 116},
        {-1, 0, SNV_E_BAD_ARGUMENT, 116},
    };
    for (const Row &r : rows) {
        void *s = Make(r.index == 0 ? chunk : r.index, 10);
        EXPECT_EQ(T(s)->open(s, r.mode, 0), r.answer) << r.index << " mode " << r.mode;
        EXPECT_EQ(FileStreamSupportError(), r.support);
        uint32_t at = 0;
        EXPECT_EQ(T(s)->getPosition(s, &at), 0x80040050u) << "still not open";
        // A stream that failed to open still has to be released, or TearDown counts it as left
        // alive.
        T(s)->release(s);
    }
}

// A file still arriving over the network: a chunk whose bytes are not all
// there yet is refused at open as pending, and a read that reaches bytes
// not there yet fails as not arrived rather than as the chunk's end.
TEST_F(ChunkFileStream, AChunkStillArrivingIsPendingNotEnded) {
    const std::string arriving = TempPath("arriving.dir");
    const BuiltContainer built = BuildContainer(false, {{kTagA, Text("0123456789")}});
    WriteFileBytes(arriving, built.bytes);
    const auto whole = static_cast<uint32_t>(built.bytes.size());
    // The second argument is how many bytes have arrived. The whole file is there at first, so
    // that the container itself can be opened.
    ZemNetSimulate(arriving.c_str(), whole, 0);
    int32_t opened = -1;
    ChunkFile *net = OpenContainerFile(NetSpec(arriving), &opened);
    ASSERT_EQ(opened, 0);
    ASSERT_TRUE(net->progressive);
    // Like the fixture's Make, but on the network container, where the digits are chunk 3.
    const auto make = [&] {
        void *object = nullptr;
        EXPECT_EQ(ZemCreateInstance(AsZemGuid(&kFileStreamClass), AsZemGuid(&kFileStreamInterface), &object), 0u);
        *static_cast<FileStreamData *>(SNV_INSTANCE_DATA(InterfaceOwner(object))) = {net, 3, 10, 0,
                                                                                     0,   0, 0,  0x80040050u};
        return object;
    };

    // Past the chunk's offset come 8 bytes of header, a tag and a length, and then 4 of the 10
    // digits: the header can be read but the chunk is incomplete.
    ZemNetSimulate(arriving.c_str(), built.chunkOffsets[0] + 8 + 4, 0);
    void *s = make();
    EXPECT_EQ(T(s)->open(s, 0, 0), SNV_E_PENDING);
    EXPECT_EQ(FileStreamSupportError(), 109);
    uint32_t at = 0;
    EXPECT_EQ(T(s)->getPosition(s, &at), 0x80040050u) << "still not open";
    // Opening through the support layer meets the same pending answer and gives null. TearDown's
    // count shows that no object is left behind by it.
    EXPECT_EQ(OpenFileStreamObject(net, 3, 10, 1), nullptr) << "the support layer gets no stream";

    // The rest arrives, and the object that was refused a moment ago can be opened: pending is not
    // a lasting error.
    ZemNetSimulate(arriving.c_str(), whole, 0);
    ASSERT_EQ(T(s)->open(s, 0, 0), 0u);
    char buffer[10] = {};
    uint32_t got = 0;
    ASSERT_EQ(T(s)->read(s, buffer, 4, &got), 0u);
    EXPECT_EQ(std::string(buffer, got), "0123");
    // Takes the arrival back to 4 digits while the stream stands at position 4, so the next byte
    // it needs is missing.
    ZemNetSimulate(arriving.c_str(), built.chunkOffsets[0] + 8 + 4, 0);
    got = 99;
    // With a count pointer, a read at the chunk's true end succeeds with 0 bytes. Here it has to
    // fail, so that a caller does not take missing data for the end.
    EXPECT_EQ(T(s)->read(s, buffer, 6, &got), 0x80040053u);
    EXPECT_EQ(FileStreamSupportError(), 109);
    T(s)->close(s);
    T(s)->release(s);
    ZemNetSimulate(arriving.c_str(), whole, 0);
    CloseContainer(net);
}

// setErrorState answers with the error held before: 0 for a healthy stream, then 0x80041111 when
// 0x80042222 replaces it. The code held last is what later calls answer with.
TEST_F(ChunkFileStream, AnErrorStateReplacesTheLastOne) {
    void *s = Make(chunk, 10);
    ASSERT_EQ(T(s)->open(s, 0, 0), 0u);
    // Healthy: the stream is closed, then holds the code.
    EXPECT_EQ(T(s)->setErrorState(s, 0x80041111u), 0u);
    uint32_t at = 0;
    EXPECT_EQ(T(s)->getPosition(s, &at), 0x80041111u);
    // Failed: the old code is handed back.
    EXPECT_EQ(T(s)->setErrorState(s, 0x80042222u), 0x80041111u);
    char buffer[2];
    EXPECT_EQ(T(s)->read(s, buffer, 1, nullptr), 0x80042222u);
    // No close is needed before this release, as the first error state has already closed the
    // stream.
    T(s)->release(s);
}

// Checks the entry points the module is registered with: whether it can be unloaded, how its class
// is found and how its classes are listed.
TEST_F(ChunkFileStream, TheModuleListsItsClassAndCountsItsObjects) {
    EXPECT_EQ(FileStreamCanUnload(), 0u);
    void *s = Make(chunk, 10);
    EXPECT_EQ(FileStreamLiveCount(), live + 1);
    // One living object is enough to keep the module loaded; releasing it makes unloading possible
    // again.
    EXPECT_EQ(FileStreamCanUnload(), SNV_E_OBJECTS_ALIVE);
    T(s)->release(s);
    EXPECT_EQ(FileStreamCanUnload(), 0u);

    uint32_t size = 0;
    SnvClassConstructor ctor = nullptr;
    SnvClassDestructor dtor = nullptr;
    ASSERT_EQ(FindFileStreamClass(&kFileStreamClass, &size, &ctor, &dtor), 0u);
    // The size reported is that of the instance data, the same struct Make fills in.
    EXPECT_EQ(size, sizeof(FileStreamData));
    EXPECT_NE(ctor, nullptr);
    EXPECT_EQ(FindFileStreamClass(&kFileStreamInterface, &size, &ctor, &dtor), SNV_E_NOT_IMPLEMENTED);
    // Starts as a valid pointer so that the null below shows a failed lookup clears the result.
    void *out = &size;
    EXPECT_EQ(FindFileStreamInterface(nullptr, &kFileStreamClass, &kFileStreamClass, &out), SNV_E_NO_INTERFACE);
    EXPECT_EQ(out, nullptr);

    // A minimal allocator for the class list, over the platform's pointer calls.
    struct Alloc {
        static void *A(void *, size_t n) { return KvlNewPtr(n); }
        static void F(void *, void *p) { KvlDisposePtr(p); }
    };
    // The first three slots are null, so listing the classes has to manage with the last two,
    // allocate and free.
    static const SnvAllocatorMethods kAlloc = {nullptr, nullptr, nullptr, Alloc::A, Alloc::F};
    SnvAllocator a{&kAlloc};
    void *block = nullptr;
    ASSERT_EQ(ListFileStreamClasses(&a, &block), 0u);
    const auto *records = static_cast<const SnvClassListRecord *>(block);
    const SnvGuid classRecord = SNV_IID_CLASS_RECORD;
    // The list has a class record, then a record for the interface, and ends with one that is all
    // zero.
    EXPECT_EQ(std::memcmp(&records[0].classId, &kFileStreamClass, 16), 0);
    EXPECT_EQ(std::memcmp(&records[0].iid, &classRecord, 16), 0);
    EXPECT_EQ(std::memcmp(&records[1].iid, &kFileStreamInterface, 16), 0);
    const SnvClassListRecord zero{};
    EXPECT_EQ(std::memcmp(&records[2], &zero, sizeof zero), 0);
    // The block comes from the allocator passed in and belongs to the caller.
    KvlDisposePtr(block);
}

// Request 1 gives a reading stream and request 2 a writing one; the caller sees an ordinary
// support-layer stream and has to close it.
TEST_F(ChunkFileStream, TheSupportLayerReadsAndWritesThroughTheObject) {
    KvlStream *in = OpenFileStreamObject(file, chunk, 10, 1);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(FileStreamLiveCount(), live + 1) << "the stream keeps the object";
    char buffer[10];
    ASSERT_EQ(KvlStreamRead(in, buffer, 10), 0);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(KvlStreamSize(in), 10u);
    ASSERT_EQ(KvlStreamSeek(in, 3), 0);
    // After the seek to 3 the next byte is the digit 3, which leaves 6 bytes, too few for the 10
    // asked for next.
    EXPECT_EQ(KvlStreamReadU8(in), '3');
    EXPECT_NE(KvlStreamRead(in, buffer, 10), 0) << "past the end";
    KvlStreamClose(in);
    // Closing the stream lets go of the object it kept.
    EXPECT_EQ(FileStreamLiveCount(), live);

    const int32_t b = NewMapEntry(file, kTagB);
    KvlStream *out = OpenFileStreamObject(file, b, 4, 2);
    ASSERT_NE(out, nullptr);
    // The long is stored high byte first, so 0x41424344 becomes "ABCD" and fills the 4 bytes
    // announced.
    ASSERT_EQ(KvlStreamWriteU32(out, 0x41424344u), 0);
    EXPECT_EQ(KvlStreamClose(out), 0);
    EXPECT_EQ(ReadWhole(file, b), Text("ABCD"));

    // Request 3 (read and write) never gives a stream; nor does any other.
    for (int32_t request : {3, 0, 4, -1}) EXPECT_EQ(OpenFileStreamObject(file, chunk, 10, request), nullptr);
    EXPECT_EQ(OpenFileStreamObject(file, 999, 10, 1), nullptr);
    // The refused requests and the bad chunk index leave no object behind.
    EXPECT_EQ(FileStreamLiveCount(), live);
}

} // namespace
