// Drives the file-stream component over the chunks of an arbitrary container:
// objects are made on any chunk index with any announced size, opened in any
// mode and read, written, positioned, sought, closed and put into error
// states in any order, alone and beside each other; some go through the
// support-layer stream that wraps one. The same bytes are also opened as a
// network file of which only part has arrived.
//
// Input: one flag byte, the container's length (two bytes, low first), the
// container, then the operations.
//
// Checked: every answer is one the component gives (or an error code the
// input put into it); a read never hands out more than it was asked for, and
// what it hands out is the chunk's own bytes at that position; a chunk
// written and closed without a failure reads back as what was written;
// nothing leaks and no object is left alive.
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "chunkfile/movie_container.h"
#include "zem/component/chunk_file_stream.h"
#include "zem/component/class_registry.h"
#include "zem/component/file_stream.h"
#include "zem/component/zem_objects.h"

#include "chunk_fuzz_support.h"
#include "fuzz_check.h"
#include "input_file.h"
#include "platform/annex_modules.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "snvapi_ordinals.h"

namespace {

const FileStreamMethods *T(void *o) { return *static_cast<const FileStreamMethods *const *>(o); }
FileStreamData *D(void *o) { return static_cast<FileStreamData *>(SNV_INSTANCE_DATA(InterfaceOwner(o))); }

std::set<SnvResult> gPlanted; // error codes the input put into objects

bool Known(SnvResult r) {
    switch (r) {
    case SNV_OK:
    case 0x80040050u:
    case 0x80040051u:
    case 0x80040053u:
    case 0x80040054u:
    case SNV_E_BAD_ARGUMENT:
    case SNV_E_PENDING:
    case SNV_E_STREAM_MODE:
    case SNV_E_SERVICE_NOT_IMPLEMENTED: return true;
    default: return gPlanted.count(r) != 0;
    }
}
bool KnownSupportError(int32_t e) { return e == 0 || e == 101 || e == 104 || e == 105 || e == 109 || e == 116; }

// One object as the driver follows it.
struct Tracked {
    void *object;
    int32_t index;
    bool wrote;       // opened for writing and healthy since
    bool writeFailed; // a write of it failed
    std::vector<uint8_t> written;
};

// The chunk's bytes as a whole read gives them (empty when none).
std::vector<uint8_t> Whole(ChunkFile *f, int32_t index) {
    std::vector<uint8_t> out;
    KvlHandle h = ReadChunk(f, index);
    if (h == nullptr) return out;
    const size_t n = KvlGetHandleSize(h);
    const auto *b = static_cast<const uint8_t *>(KvlHandleData(h));
    out.assign(b, b + n);
    KvlDisposeHandle(h);
    return out;
}

constexpr int kMaxObjects = 6;
constexpr int kMaxSteps = 400;

void Drive(ChunkFile *f, ChunkFuzzReader in, bool allowWrites) {
    std::vector<Tracked> live;
    const int32_t used = MapUsed(f);
    std::vector<std::vector<uint8_t>> before;
    std::vector<bool> known;
    for (int32_t i = 0; i < used && i < 64; ++i) {
        before.push_back(Whole(f, i));
        known.push_back(ChunkFileGetResult(f) == 0);
    }
    // The container's own chunks (header, index and map) are held in memory
    // in this library's form, which a whole read hands out: only the
    // chunks after them are compared with what a stream reads.
    auto reference = [&](int32_t index, bool *have) -> const std::vector<uint8_t> * {
        *have = index >= kFirstChunkIndex && index < static_cast<int32_t>(before.size()) &&
                known[static_cast<size_t>(index)];
        return *have ? &before[static_cast<size_t>(index)] : nullptr;
    };
    // Only one sequential read or write is open on a file at a time, so a
    // read is compared with the chunk only while its object is the only
    // open reader.
    auto readersOpen = [&]() {
        int n = 0;
        for (const Tracked &t : live)
            if (D(t.object)->open != 0 && D(t.object)->mode == 0) ++n;
        return n;
    };

    for (int step = 0; step < kMaxSteps && in.left > 0; ++step) {
        const uint8_t op = in.U8();
        if (op % 16 == 0 || live.empty()) {
            if (static_cast<int>(live.size()) >= kMaxObjects) continue;
            int32_t index = static_cast<int32_t>(in.U8()) - 2;
            uint32_t size = (op & 0x10) != 0 ? in.U32() : 0;
            void *object = nullptr;
            Check(ZemCreateInstance(AsZemGuid(&kFileStreamClass), AsZemGuid(&kFileStreamInterface), &object) == 0);
            Check(object != nullptr);
            if ((op & 0x10) == 0 && index >= 0) size = GetChunkSize(f, index);
            *D(object) = {f, static_cast<uint32_t>(index), size, 0, 0, 0, 0, 0x80040050u};
            live.push_back({object, index, false, false, {}});
            continue;
        }
        Tracked &t = live[in.U8() % live.size()];
        void *s = t.object;
        FileStreamData *d = D(s);
        SnvResult r = SNV_OK;
        switch (op % 16) {
        case 1: {
            uint32_t mode = in.U8() % 4;
            if (mode == 2 && !allowWrites) mode = 0;
            const bool wasOpen = d->open != 0;
            r = T(s)->open(s, mode, in.U8());
            Check(KnownSupportError(FileStreamSupportError()));
            if (r == SNV_OK) {
                Check(!wasOpen && d->open == 1 && d->position == 0 && d->error == 0);
                // What the chunk holds is not known again until the write is closed.
                if (mode == 2 && t.index >= 0 && t.index < static_cast<int32_t>(known.size()))
                    known[static_cast<size_t>(t.index)] = false;
                t.wrote = mode == 2;
                t.writeFailed = false;
                t.written.clear();
            }
            break;
        }
        case 2: {
            const bool writer = d->open != 0 && d->mode == 2 && t.wrote && !t.writeFailed;
            r = T(s)->close(s);
            Check(d->open == 0 && d->error != 0);
            if (writer && r == SNV_OK && t.written.size() == d->size) {
                // What was written is what the chunk now holds.
                Check(Whole(f, t.index) == t.written);
                if (t.index >= 0 && t.index < static_cast<int32_t>(before.size())) {
                    before[static_cast<size_t>(t.index)] = t.written;
                    known[static_cast<size_t>(t.index)] = true;
                }
            } else if (writer && t.index >= 0 && t.index < static_cast<int32_t>(known.size())) {
                known[static_cast<size_t>(t.index)] = false;
            }
            t.wrote = false;
            break;
        }
        case 3:
        case 4: {
            const uint32_t count = in.U16() % 5000;
            std::vector<uint8_t> buffer(count + 8, 0xA5);
            const uint32_t at = d->position;
            const bool sole = readersOpen() == 1 && d->open != 0 && d->mode == 0;
            uint32_t actual = 0xDEADBEEFu;
            if (op % 16 == 3) {
                r = T(s)->read(s, buffer.data(), count, &actual);
                if (r == SNV_OK) {
                    Check(actual <= count);
                    Check(d->position == at + actual);
                }
            } else {
                r = T(s)->read(s, buffer.data(), count, nullptr);
                actual = d->position - at;
                Check(actual <= count);
            }
            for (size_t k = count; k < buffer.size(); ++k) Check(buffer[k] == 0xA5);
            bool have = false;
            const std::vector<uint8_t> *ref = reference(t.index, &have);
            if (sole && have && (r == SNV_OK || r == 0x80040054u) && actual != 0xDEADBEEFu && actual > 0) {
                Check(at + actual <= ref->size());
                Check(std::memcmp(buffer.data(), ref->data() + at, actual) == 0);
            }
            break;
        }
        case 5: {
            const uint32_t count = in.U16() % 3000;
            std::vector<uint8_t> bytes(count);
            for (uint32_t k = 0; k < count; ++k) bytes[k] = static_cast<uint8_t>(in.U8() ^ k);
            const uint32_t at = d->position;
            r = T(s)->write(s, count == 0 && (op & 0x20) != 0 ? nullptr : bytes.data(), count, 0);
            if (r == SNV_OK) {
                Check(d->position == at + count);
                t.written.insert(t.written.end(), bytes.begin(), bytes.end());
            } else if (t.wrote) {
                t.writeFailed = true;
            }
            break;
        }
        case 6: {
            const uint32_t to = (op & 0x20) != 0 ? in.U32() : in.U8();
            r = T(s)->setPosition(s, to);
            if (r == SNV_OK) Check(d->position == to && to <= d->size);
            break;
        }
        case 7: {
            const int32_t offset = (op & 0x20) != 0 ? static_cast<int32_t>(in.U32()) : static_cast<int8_t>(in.U8());
            r = T(s)->seek(s, offset, in.U8() % 4);
            if (r == SNV_OK) Check(d->position <= d->size);
            break;
        }
        case 8: {
            uint32_t a = 0, b = 0;
            Check(Known(T(s)->getPosition(s, &a)));
            Check(Known(T(s)->getSize(s, &a)));
            Check(Known(T(s)->slot15(s, &b)));
            Check(Known(T(s)->getMode(s, &a, &b)));
            r = T(s)->getMode(s, nullptr, nullptr);
            break;
        }
        case 9: {
            const SnvResult code = 0x80041000u | in.U8();
            gPlanted.insert(code);
            const bool writer = d->open != 0 && d->mode == 2;
            r = T(s)->setErrorState(s, code);
            Check(d->open == 0 && d->error == code);
            if (writer && t.index >= 0 && t.index < static_cast<int32_t>(known.size()))
                known[static_cast<size_t>(t.index)] = false;
            t.wrote = false;
            break;
        }
        case 10:
            Check(Known(T(s)->slot6(s)));
            Check(Known(T(s)->slot11(s)));
            Check(Known(T(s)->slot14(s, in.U8())));
            Check(Known(T(s)->slot17(s)));
            r = T(s)->slot20(s);
            break;
        case 11: {
            // Let it go, open or not.
            if (d->open != 0 && d->mode == 2 && t.index >= 0 && t.index < static_cast<int32_t>(known.size()))
                known[static_cast<size_t>(t.index)] = false;
            if (d->open != 0) T(s)->close(s);
            T(s)->release(s);
            live.erase(live.begin() + (&t - live.data()));
            continue;
        }
        case 12: {
            // Through the support layer, read only: a stream of its own.
            if (readersOpen() != 0) break;
            const int32_t index = static_cast<int32_t>(in.U8()) - 2;
            const uint32_t size = index >= 0 ? GetChunkSize(f, index) : in.U16();
            static const int32_t kRequests[] = {1, 1, 3, 4};
            KvlStream *st = OpenFileStreamObject(f, index, size, kRequests[in.U8() % 4]);
            if (st == nullptr) break;
            bool have = false;
            const std::vector<uint8_t> *ref = reference(index, &have);
            Check(KvlStreamSize(st) == size);
            const uint32_t seekTo = in.U16() % (size + 2);
            if (KvlStreamSeek(st, seekTo) == 0) {
                Check(KvlStreamTell(st) == seekTo);
                uint8_t piece[97];
                const size_t want = in.U8() % sizeof piece;
                if (KvlStreamRead(st, piece, want) == 0 && have && want > 0) {
                    Check(seekTo + want <= ref->size());
                    Check(std::memcmp(piece, ref->data() + seekTo, want) == 0);
                }
            }
            KvlStreamClose(st);
            break;
        }
        default: r = T(s)->getPosition(s, nullptr); break;
        }
        Check(Known(r));
    }
    for (Tracked &t : live) {
        if (D(t.object)->open != 0) Check(Known(T(t.object)->close(t.object)));
        T(t.object)->release(t.object);
    }
}

void Run(const uint8_t *data, size_t size) { RunChunkFuzzInput(data, size, Drive, false); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = false;
    if (!once) {
        once = true;
        ZemSetLocalStreamFactory(ChunkFuzzFactory, nullptr);
        KvlSetMemoryBudget(512u << 20);
        AnnexModule module;
        Check(AnnexModuleFromEntries("", EngineModuleRegister, FindFileStreamInterface, FindFileStreamClass,
                                     FileStreamCanUnload, ListFileStreamClasses, &module) == kAnnexOpened);
        const uint32_t added = ZemRegistryAddModule(&module);
        Check(added == 0u || added == SNV_E_DUPLICATE_CLASS);
        AnnexModuleClose(&module);
    }
    const size_t blocks = KvlBlocksInUse();
    const int32_t objects = FileStreamLiveCount();
    Run(data, size);
    Check(FileStreamLiveCount() == objects);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
