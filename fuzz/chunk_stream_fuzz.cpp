// Drives the chunk streams over arbitrary bytes: one chunk of an arbitrary
// container opened as a support-layer stream by index or by owner and tag,
// read whole or in pieces with seeks, written with any announced size; and
// the record stream over a memory buffer of the same bytes, its records
// found, opened, read and sought.
//
// Input: one flag byte, the container's length (two bytes, low first), the
// container, then the operations.
//
// Checked: every opener answers one of its file codes and hands out a
// stream exactly when it answers 0; a stream read never gives more than the
// chunk holds, and what it gives is the chunk's own bytes; a chunk written
// through a stream to its announced size reads back as what was written; a
// memory record never reaches outside its buffer; nothing leaks and no
// stream object is left alive.
#include <cstdint>
#include <cstring>
#include <vector>

#include "chunkfile/chunk_io.h"
#include "chunkfile/chunk_stream.h"
#include "chunkfile/container.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_container.h"
#include "zem/component/chunk_file_stream.h"
#include "zem/component/file_stream.h"

#include "chunk_fuzz_support.h"
#include "fuzz_check.h"
#include "input_file.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "snvapi_ordinals.h"

namespace {

bool KnownFileCode(int32_t r) { return r == 0 || r == 1 || r == 3 || r == 6 || r == 7 || r == 12; }

// The chunk's bytes as a whole read gives them; false when it cannot be read.
bool Whole(ChunkFile *f, int32_t index, std::vector<uint8_t> *out) {
    out->clear();
    KvlHandle h = ReadChunk(f, index);
    if (h == nullptr) return ChunkFileGetResult(f) == 0;
    const auto *b = static_cast<const uint8_t *>(KvlHandleData(h));
    out->assign(b, b + KvlGetHandleSize(h));
    KvlDisposeHandle(h);
    return true;
}

// Reads the stream to its end in pieces, going back or ahead where the
// input says; every piece must be the chunk's bytes at that place.
void ReadThrough(KvlStream *s, uint32_t length, const std::vector<uint8_t> *ref, ChunkFuzzReader &in) {
    Check(KvlStreamSize(s) == length);
    uint64_t at = 0;
    for (int guard = 0; guard < 200; ++guard) {
        uint8_t piece[113];
        const size_t want = 1 + in.U8() % sizeof piece;
        size_t got = 0;
        const int32_t r = KvlStreamReadSome(s, piece, want, &got);
        Check(got <= want && at + got <= length);
        if (ref != nullptr && got > 0) {
            Check(at + got <= ref->size());
            Check(std::memcmp(piece, ref->data() + at, got) == 0);
        }
        at += got;
        Check(KvlStreamTell(s) == at);
        if (r != 0 || got == 0) break;
        if ((in.U8() & 7) == 0) {
            const uint32_t to = in.U16() % (length + 2);
            if (KvlStreamSeek(s, to) == 0) at = to;
            Check(KvlStreamTell(s) == at);
        }
    }
}

void Drive(ChunkFile *f, ChunkFuzzReader in, bool allowWrites) {
    const int32_t used = MapUsed(f);
    for (int step = 0; step < 200 && in.left > 0; ++step) {
        const uint8_t op = in.U8();
        switch (op % 6) {
        case 0: { // by index
            const int32_t index = static_cast<int32_t>(in.U8()) - 2;
            std::vector<uint8_t> ref;
            const bool have = index >= kFirstChunkIndex && index < used && Whole(f, index, &ref);
            uint32_t length = 0xDEAD;
            KvlStream *s = reinterpret_cast<KvlStream *>(1);
            const int32_t r = OpenChunkStream(f, index, (op & 0x10) ? nullptr : &length, &s);
            Check(KnownFileCode(r));
            Check((r == 0) == (s != nullptr));
            if (r != 0) {
                Check((op & 0x10) != 0 || length == 0);
                break;
            }
            if ((op & 0x10) == 0) Check(length == GetChunkSize(f, index));
            ReadThrough(s, GetChunkSize(f, index), have ? &ref : nullptr, in);
            KvlStreamClose(s);
            break;
        }
        case 1:
        case 2: { // by owner and tag, as a stream or whole
            uint32_t tag = in.U32();
            int32_t owner = static_cast<int32_t>(in.U16()) - 8;
            if ((op & 0x10) != 0 && used > kFirstChunkIndex) {
                // A tag the file holds, under an owner the input picks.
                tag = EntryTag(f, kFirstChunkIndex + in.U8() % (used - kFirstChunkIndex));
                owner = (op & 0x20) != 0 ? 1024 : owner;
            }
            const int32_t index = FindChunkByTag(f, tag, owner);
            std::vector<uint8_t> ref;
            const bool have = index >= kFirstChunkIndex && index < used && Whole(f, index, &ref);
            if (op % 6 == 1) {
                uint32_t length = 0;
                KvlStream *s = nullptr;
                const int32_t r = OpenChunkForRead(f, tag, owner, &length, &s);
                Check(KnownFileCode(r));
                Check((r == 0) == (s != nullptr));
                if (index < 0) Check(r == 7);
                if (s != nullptr) {
                    ReadThrough(s, length, have ? &ref : nullptr, in);
                    KvlStreamClose(s);
                }
            } else {
                KvlHandle h = reinterpret_cast<KvlHandle>(1);
                const int32_t r = ReadChunkThroughStream(f, tag, owner, &h);
                Check(KnownFileCode(r));
                Check((r == 0) == (h != nullptr));
                if (h != nullptr && have) {
                    Check(KvlGetHandleSize(h) == ref.size());
                    Check(ref.empty() || std::memcmp(KvlHandleData(h), ref.data(), ref.size()) == 0);
                }
                KvlDisposeHandle(h);
            }
            break;
        }
        case 3: { // written through a stream
            if (!allowWrites) break;
            const int32_t index = static_cast<int32_t>(in.U8()) - 2;
            const int32_t size = (op & 0x10) != 0 ? -1 : static_cast<int32_t>(in.U16() % 3000);
            KvlStream *s = nullptr;
            const int32_t r = OpenChunkStreamForWrite(f, index, size, &s);
            Check(KnownFileCode(r));
            Check((r == 0) == (s != nullptr));
            if (s == nullptr) break;
            std::vector<uint8_t> written;
            bool failed = false;
            const uint32_t pieces = in.U8() % 6;
            for (uint32_t k = 0; k < pieces; ++k) {
                std::vector<uint8_t> bytes(in.U16() % 1200);
                for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<uint8_t>(in.U8() ^ b);
                if (KvlStreamWrite(s, bytes.data(), bytes.size()) != 0) {
                    failed = true;
                    break;
                }
                written.insert(written.end(), bytes.begin(), bytes.end());
            }
            const bool closed = KvlStreamClose(s) == 0;
            if (!failed && (size < 0 || written.size() == static_cast<size_t>(size))) {
                Check(closed);
                std::vector<uint8_t> back;
                Check(Whole(f, index, &back));
                Check(back == written);
            }
            break;
        }
        case 4: { // the record stream over a memory buffer of the input's bytes
            const size_t n = in.U16() % 600;
            const size_t take = n < in.left ? n : in.left;
            KvlHandle h = KvlNewHandle(take);
            if (h == nullptr) break;
            if (take != 0) std::memcpy(KvlHandleData(h), in.p, take);
            const uint32_t start = in.U8() % 16;
            const uint32_t length = in.U16();
            ChunkStream cs{};
            ChunkStreamInitRead(&cs, h, 0, start, length);
            const uint32_t tag = take >= start + 4 && (op & 0x10) != 0
                                     ? (static_cast<const uint8_t *>(KvlHandleData(h))[start] << 24u) |
                                           (static_cast<const uint8_t *>(KvlHandleData(h))[start + 1] << 16u) |
                                           (static_cast<const uint8_t *>(KvlHandleData(h))[start + 2] << 8u) |
                                           static_cast<const uint8_t *>(KvlHandleData(h))[start + 3]
                                     : in.U32();
            int32_t off = 0, len = 0;
            const int32_t found = FindStreamRecord(&cs, tag, &off, &len);
            Check(found == 0 || (off == -1 && len == -1));
            if (found == 0) Check(off >= 8 && static_cast<uint64_t>(off) + static_cast<uint32_t>(len) <= take);
            Check(ChunkStreamRecordSize(&cs, tag) == (found == 0 ? len : -1));
            Check(ChunkStreamOpenRecord(&cs, tag) == found);
            for (int guard = 0; guard < 40; ++guard) {
                uint8_t piece[71];
                uint32_t count = in.U8() % sizeof piece;
                const int32_t before = ChunkStreamReadPos(&cs);
                Check(ChunkStreamRead(&cs, piece, &count) == 0);
                Check(count <= sizeof piece);
                if (found != 0) Check(count == 0);
                if (count > 0)
                    Check(std::memcmp(piece, static_cast<const uint8_t *>(KvlHandleData(h)) + off + before, count) ==
                          0);
                if ((in.U8() & 3) == 0) ChunkStreamSeekRead(&cs, in.U16());
                if (in.left == 0) break;
            }
            ChunkStreamCloseRecord(&cs);
            KvlDisposeHandle(h);
            break;
        }
        default: { // no place for the stream, or no file
            KvlStream *s = nullptr;
            Check(OpenChunkStream(f, in.U8(), nullptr, nullptr) == 1);
            Check(OpenChunkStream(nullptr, in.U8(), nullptr, &s) == 1 && s == nullptr);
            Check(OpenChunkForRead(nullptr, in.U32(), 1024, nullptr, &s) == 7 && s == nullptr);
            break;
        }
        }
    }
}

void Run(const uint8_t *data, size_t size) { RunChunkFuzzInput(data, size, Drive, true); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = false;
    if (!once) {
        once = true;
        ZemSetLocalStreamFactory(ChunkFuzzFactory, nullptr);
        KvlSetMemoryBudget(512u << 20);
        Check(AddFileStreamModule() == 0u);
    }
    const size_t blocks = KvlBlocksInUse();
    const int32_t objects = FileStreamLiveCount();
    Run(data, size);
    Check(FileStreamLiveCount() == objects);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
