/*
 * Turns the script chunks of a cast file into script blocks in memory and back. LoadCastScripts
 * drives reading: context chunk, then names, then each script, which is decoded, verified against
 * the name count and only then bound; a failure on the way drops what was decoded. Chunk fields
 * are big-endian and pass through Reader and Writer, which keep their first error so that the code
 * can run on and check once. The readers dispose of the chunk handle given to them. Saving needs
 * AllocScriptContextChunks first, since SaveScriptContext skips scripts without a chunk id.
 */
#include "parlo/engine/script_chunks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "chunkfile/chunk_io.h"
#include "core/base/grow_array.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/factories.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/script_objects.h"
#include "parlo/engine/verifier.h"
#include "parlo/values/formatter.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"

namespace {

// The layout AddScriptContextEntry gives a context block.
constexpr int32_t kBlockDataOffset = static_cast<int32_t>((sizeof(ContextBlockHeader) + 7) & ~size_t{7});
constexpr int32_t kEntryBytes = static_cast<int32_t>(sizeof(ContextScriptEntry));
// A decoded script may take more memory than its chunk (wider entries,
// alignment) but not without bound: sections that overlap in the file would
// otherwise multiply.
constexpr int64_t kExpansion = 8;
// A chunk of 100 bytes may decode to at most 100 * 8 + 65536 = 66336 bytes. The slack leaves room
// for the fixed part of a block, which does not shrink with the chunk.
constexpr int64_t kExpansionSlack = 64 * 1024;

// The fallback covers an allocation that failed without leaving an error code, so that a caller
// returning this value does not report success.
int32_t MemoryError() {
    int32_t e = KvlMemError();
    return e != 0 ? e : kKvlMemFull;
}

// ---- Bounds-checked big-endian reading ------------------------------------------------
// Every read names its offset; one outside the data answers 0 and leaves the
// chunk layer's "read past the end" code, which the first failure keeps.
struct Reader {
    // Borrowed from a locked handle, which has to stay locked for as long as the reader is used.
    const uint8_t *p;
    int64_t n;
    int32_t error;

    // The test subtracts instead of adding, so a large offset cannot wrap: with n = 100, four
    // bytes at 98 fail because 4 > 100 - 98. A count of 0 at offset n passes.
    bool Has(int64_t offset, int64_t count) {
        if (offset >= 0 && count >= 0 && offset <= n && count <= n - offset) return true;
        if (error == 0) error = kChunkNothingLeft;
        return false;
    }
    uint8_t U8(int64_t at) { return Has(at, 1) ? p[at] : 0; }
    uint16_t U16(int64_t at) { return Has(at, 2) ? static_cast<uint16_t>(p[at] << 8 | p[at + 1]) : 0; }
    // The sign matters: an unset index is stored as 0xFFFF and has to come back as -1.
    int32_t S16(int64_t at) { return static_cast<int16_t>(U16(at)); }
    uint32_t U32(int64_t at) {
        if (!Has(at, 4)) return 0;
        return static_cast<uint32_t>(p[at]) << 24 | static_cast<uint32_t>(p[at + 1]) << 16 |
               static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 3];
    }
    int32_t S32(int64_t at) { return static_cast<int32_t>(U32(at)); }
    uint64_t U64(int64_t at) { return static_cast<uint64_t>(U32(at)) << 32 | U32(at + 4); }
};

// ---- Big-endian writing into a growing handle -----------------------------------------
struct Writer {
    KvlHandle h = nullptr;
    int64_t used = 0;
    // The first error sticks. Later puts then do nothing, so an encoder can write straight through
    // and look only at what Finish returns.
    int32_t error = 0;

    bool Need(int64_t end) {
        if (error != 0) return false;
        if (end > INT32_MAX) {
            error = kChunkSizeMismatch;
            return false;
        }
        int64_t capacity = static_cast<int64_t>(KvlGetHandleSize(h));
        if (h != nullptr && end <= capacity) return true;
        // Doubles the capacity, or goes 256 bytes past the end where doubling is not enough:
        // capacity 1000 with end 1100 gives 2000, capacity 100 with end 300 gives 556.
        int64_t grown = capacity * 2 > end ? capacity * 2 : end + 256;
        if (grown > INT32_MAX) grown = end;
        if (h == nullptr) {
            h = KvlNewHandleClear(static_cast<size_t>(grown));
            if (h == nullptr) error = MemoryError();
        } else if (!KvlSetHandleSize(h, static_cast<size_t>(grown))) {
            error = MemoryError();
        } else {
            // The new part is cleared because the encoders skip over bytes, in padding and in
            // reserved tables, and count on reading 0 there.
            std::memset(static_cast<uint8_t *>(KvlHandleData(h)) + capacity, 0, static_cast<size_t>(grown - capacity));
        }
        return error == 0;
    }
    uint8_t *At(int64_t at, int64_t count) {
        if (!Need(at + count)) return nullptr;
        // Only a write past the end moves used, so patching a header field at a lower offset
        // leaves the append position alone. The returned pointer holds until the next call that
        // grows the handle.
        if (at + count > used) used = at + count;
        return static_cast<uint8_t *>(KvlHandleData(h)) + at;
    }
    void Put8(int64_t at, uint32_t v) {
        if (uint8_t *q = At(at, 1)) q[0] = static_cast<uint8_t>(v);
    }
    void Put16(int64_t at, uint32_t v) {
        if (uint8_t *q = At(at, 2)) {
            q[0] = static_cast<uint8_t>(v >> 8);
            q[1] = static_cast<uint8_t>(v);
        }
    }
    void Put32(int64_t at, uint32_t v) {
        if (uint8_t *q = At(at, 4)) {
            q[0] = static_cast<uint8_t>(v >> 24);
            q[1] = static_cast<uint8_t>(v >> 16);
            q[2] = static_cast<uint8_t>(v >> 8);
            q[3] = static_cast<uint8_t>(v);
        }
    }
    void PutBytes(int64_t at, const void *bytes, int64_t count) {
        if (count <= 0) return;
        if (uint8_t *q = At(at, count)) std::memcpy(q, bytes, static_cast<size_t>(count));
    }
    // Reserves zeroed space up to an offset, to be filled by later puts; an offset at or below
    // used changes nothing.
    void Pad(int64_t to) {
        if (to > used) At(used, to - used);
    }
    // Hands the trimmed handle over (null after an error).
    int32_t Finish(KvlHandle *out) {
        // A writer that wrote nothing still hands over a handle, of size 0, so that null keeps
        // meaning an error.
        if (error == 0 && h == nullptr) Need(0);
        if (error == 0 && !KvlSetHandleSize(h, static_cast<size_t>(used))) error = MemoryError();
        if (error != 0) {
            KvlDisposeHandle(h);
            h = nullptr;
        }
        *out = h;
        h = nullptr;
        return error;
    }
};

// ---- Native words in a block ------------------------------------------------------------
int32_t Word(const uint8_t *block, int64_t at) {
    int32_t v;
    std::memcpy(&v, block + at, 4);
    return v;
}
void SetWord(uint8_t *block, int64_t at, int32_t v) { std::memcpy(block + at, &v, 4); }

// Rounds up, for values from 0 on: Align(13, 4) is 16 and Align(16, 4) stays 16.
int64_t Align(int64_t at, int64_t to) { return (at + to - 1) / to * to; }

// The pointer leads into the array's handle and goes stale when the block moves, so it has to be
// taken again after a call that may resize the array.
ContextScriptEntry *EntryAt(KvlHandle block, int32_t i) {
    return static_cast<ContextScriptEntry *>(GrowArrayAt(block, i));
}

// ---- Floats ------------------------------------------------------------------------------
double DoubleFromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
uint64_t BitsOfDouble(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}
// An IEEE 80-bit extended number: sign and 15-bit exponent, then a 64-bit
// mantissa whose top bit is the explicit integer bit.
double DoubleFromExtended(uint16_t signExponent, uint64_t mantissa) {
    bool negative = (signExponent & 0x8000) != 0;
    int32_t exponent = signExponent & 0x7FFF;
    double magnitude;
    if (exponent == 0x7FFF) {
        // The shift drops the explicit integer bit, so an infinity is recognised whether that bit
        // is set or not; any other mantissa bit makes it a NaN.
        magnitude = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
    } else if (exponent == 0 && mantissa == 0) {
        magnitude = 0.0;
    } else {
        // The mantissa is taken as a whole number, hence the extra 63 in the scale. For 1.0 the
        // exponent is 0x3FFF (16383) and the mantissa 2^63, giving 2^63 * 2^-63. The conversion to
        // double rounds the mantissa to 53 bits.
        magnitude = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    }
    return negative ? -magnitude : magnitude;
}

// ---- The handler records of a script chunk --------------------------------------------------
struct FileHandler {
    int32_t nameIndex, eventIndex;
    int64_t codeLength, codeOffset;
    int32_t argCount;
    int64_t argOffset;
    int32_t localCount;
    int64_t localOffset;
    int32_t globalCount;
    int64_t globalOffset;
    int32_t startLine, firstLine, lineLength;
    int64_t lineOffset;
    int32_t maxDepth;
    // A cleared record keeps its place in the table with counts of 0, so the handler indices held
    // by the event slots still match.
    bool cleared;
};

// Indexed by the 0-based event index of versions below 1280. The entries are 1-based, so the
// reader subtracts one: index 5 holds 11 and becomes event index 10.
const int8_t kOldEventMap[19] = {1, 2, 3, 4, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 22, 26};

// A negative count is taken as an empty list, so a loop or size built on the answer needs no check
// of its own.
int32_t Count16(Reader &r, int64_t at) {
    int32_t n = r.S16(at);
    return n > 0 ? n : 0;
}

// An empty list passes whatever its offset says, since nothing is read through it. The reader's
// error is left alone: the caller decides whether a list outside clears one handler or fails the
// chunk.
bool ListInside(int64_t offset, int64_t count, int64_t entryBytes, int64_t size) {
    if (count == 0) return true;
    return offset >= 0 && offset <= size && count * entryBytes <= size - offset;
}

// Reads one record's fields and checks that everything it names lies in the
// chunk. A record whose code lies outside is cleared without reading more; a
// list or line table outside clears it too, with a note in the message window.
void ReadHandlerRecord(ExecContext *context, Reader &r, int64_t at, int32_t index, int64_t tableOffset,
                       int32_t recordSize, int32_t version, FileHandler *h) {
    std::memset(h, 0, sizeof *h);
    h->codeLength = r.U32(at + 4);
    h->codeOffset = r.U32(at + 8);
    // Compared by subtraction in 64 bits, as both fields are full 32-bit numbers. Clearing the
    // record here, instead of setting the reader's error, lets the rest of the script load.
    if (h->codeOffset > r.n || h->codeLength > r.n - h->codeOffset) {
        std::memset(h, 0, sizeof *h);
        h->cleared = true;
        return;
    }
    h->nameIndex = r.S16(at);
    h->eventIndex = r.S16(at + 2);
    h->argCount = Count16(r, at + 12);
    h->argOffset = r.U32(at + 14);
    h->localCount = Count16(r, at + 18);
    h->localOffset = r.U32(at + 20);
    h->globalCount = Count16(r, at + 24);
    h->globalOffset = r.U32(at + 26);
    h->startLine = r.S32(at + 30);
    h->firstLine = r.S16(at + 34);
    h->lineLength = Count16(r, at + 36);
    h->lineOffset = r.U32(at + 38);
    // Old records end before this field. Their depth is worked out from the code when
    // ReadHandlerRecords rewrites it.
    h->maxDepth = recordSize >= kHandlerRecordSize ? r.S32(at + 42) : 0;
    if (version < 1280) {
        int32_t e = h->eventIndex;
        // An index outside the old table, or one that maps to kEventCount or above, becomes -1, no
        // event.
        int32_t mapped = e >= 0 && e <= 18 ? kOldEventMap[e] - 1 : -1;
        h->eventIndex = mapped >= 0 && mapped < kEventCount ? mapped : -1;
    }
    if (!ListInside(h->argOffset, h->argCount, 2, r.n) || !ListInside(h->localOffset, h->localCount, 2, r.n) ||
        !ListInside(h->globalOffset, h->globalCount, 2, r.n) || !ListInside(h->lineOffset, h->lineLength, 1, r.n)) {
        // The note is only possible with a context; without one the record is cleared silently.
        if (context != nullptr)
            PrintToMessageWindow(&context->values, "fileOffset + i *fileMethTabEntSize %d\n",
                                 {static_cast<int32_t>(tableOffset + int64_t{index} * recordSize)});
        std::memset(h, 0, sizeof *h);
        h->cleared = true;
    }
}

// Fills the handler records and copies each handler's code (rewritten when
// it is old), name lists and line table to the places laid out for them.
void ReadHandlerRecords(uint8_t *block, Reader &r, const FileHandler *handlers, int32_t count, int64_t recordsAt,
                        const int64_t *placed, int32_t version) {
    for (int32_t i = 0; i < count; ++i) {
        const FileHandler &f = handlers[i];
        HandlerRecord rec{};
        // Five block offsets per handler, in the order DecodeScript laid them out: code, argument
        // names, local names, global names, line table.
        const int64_t *p = placed + 5 * static_cast<int64_t>(i);
        rec.nameIndex = f.nameIndex;
        rec.eventIndex = f.eventIndex;
        rec.codeLength = static_cast<int32_t>(f.codeLength);
        rec.codeOffset = static_cast<int32_t>(p[0]);
        rec.argCount = f.argCount;
        rec.argNamesOffset = static_cast<int32_t>(p[1]);
        rec.localCount = f.localCount;
        rec.localNamesOffset = static_cast<int32_t>(p[2]);
        rec.globalCount = f.globalCount;
        rec.globalNamesOffset = static_cast<int32_t>(p[3]);
        rec.startLine = f.startLine;
        rec.firstLine = f.firstLine;
        rec.lineTableLength = f.lineLength;
        rec.lineTableOffset = static_cast<int32_t>(p[4]);
        rec.maxStack = f.maxDepth;
        if (!f.cleared) {
            if (f.codeLength > 0 && r.Has(f.codeOffset, f.codeLength))
                std::memcpy(block + p[0], r.p + f.codeOffset, static_cast<size_t>(f.codeLength));
            // The rewrite works on the copy in the block, in place and without changing the
            // length, so the space laid out for the code stays right. It also yields the stack
            // depth that these records lack.
            if (version <= 2048 && f.codeLength > 0) {
                int32_t depth = 0;
                RewriteOldHandlerCode(block + p[0], rec.codeLength, &depth, version);
                rec.maxStack = depth;
            }
            // Name indices are 16 bits wide in the chunk and 32 in the block, which is why each
            // list was given 4 bytes an entry; the sign is kept.
            for (int32_t k = 0; k < f.argCount; ++k) SetWord(block, p[1] + 4 * k, r.S16(f.argOffset + 2 * k));
            for (int32_t k = 0; k < f.localCount; ++k) SetWord(block, p[2] + 4 * k, r.S16(f.localOffset + 2 * k));
            for (int32_t k = 0; k < f.globalCount; ++k) SetWord(block, p[3] + 4 * k, r.S16(f.globalOffset + 2 * k));
            if (f.lineLength > 0 && r.Has(f.lineOffset, f.lineLength))
                std::memcpy(block + p[4], r.p + f.lineOffset, static_cast<size_t>(f.lineLength));
        }
        std::memcpy(block + recordsAt + static_cast<int64_t>(i) * static_cast<int64_t>(sizeof rec), &rec, sizeof rec);
    }
}

struct FileLiteral {
    uint32_t type;
    uint32_t value;
    int64_t itemAt; // in the chunk, -1 none
    int64_t length; // bytes of the item's data in memory
};

// Two passes: the first reads the descriptors and works out each offset, so the block can be
// allocated once at its final size and filled without moving. The answer 0 with no script means an
// empty one. Early returns do not touch *out, so the caller has to set it to null beforehand.
int32_t DecodeScript(ExecContext *context, Reader &r, KvlHandle *out, int32_t version) {
    // The stored total length is patched last by a writer: one below the
    // header means the writing never finished, and the script is empty.
    if (r.S32(8) < kPscrHeaderSize && r.error == 0) return 0;

    CompiledScript head{};
    head.scriptNumber = r.S16(18);
    head.contextIndex = r.S16(20);
    head.ownerNumber = r.S16(22);
    head.factorySlot = r.S16(24);
    head.flags = r.U32(38) & ~kFrameHoldsInstance; // the top bit is the interpreter's own
    head.compilerWord = r.S16(42);
    head.memberRef = r.S32(44);
    head.factoryNameIndex = r.S16(48);
    int32_t eventCount = Count16(r, 50);
    int64_t eventAt = r.U32(52);
    uint32_t mask = r.U32(56);
    int32_t propertyCount = Count16(r, 60);
    int64_t propertyAt = r.U32(62);
    int32_t globalCount = Count16(r, 66);
    int64_t globalAt = r.U32(68);
    int32_t handlerCount = Count16(r, 72);
    int64_t handlerAt = r.U32(74);
    int32_t literalCount = Count16(r, 78);
    int64_t literalAt = r.U32(80);
    int64_t literalDataAt = r.U32(88);
    // One check is enough for the whole header, as a failed read answers 0 and leaves its error in
    // the reader.
    if (r.error != 0) return r.error;

    // Makes room for the five added events: the low five bits stay and the others move up five. A
    // mask of 0x21 becomes 0x401. The event slots below and kOldEventMap shift in the same way,
    // and the three have to agree.
    if (version < 1280) mask = ((mask & ~uint32_t{31}) << 5) | (mask & 31);
    int32_t recordSize = version >= 2049 ? kHandlerRecordSize : kOldHandlerRecordSize;
    // Before version 1280 a literal's type takes 2 bytes instead of 4, with the value right behind
    // it.
    int32_t literalBytes = version < 1280 ? 6 : 8;
    // literalDataAt is not tested here, since each string or float item is checked on its own when
    // its descriptor is read.
    if (!ListInside(propertyAt, propertyCount, 2, r.n) || !ListInside(globalAt, globalCount, 2, r.n) ||
        !ListInside(handlerAt, handlerCount, recordSize, r.n) ||
        !ListInside(literalAt, literalCount, literalBytes, r.n) || !ListInside(eventAt, eventCount, 2, r.n))
        return kChunkNothingLeft;

    // The counts are now bounded by the chunk's length; the side tables are too.
    size_t handlerTable = sizeof(FileHandler) * static_cast<size_t>(handlerCount > 0 ? handlerCount : 1);
    // At least one entry is asked for, so that a null pointer means a failed allocation even when
    // the script has no handlers.
    size_t placedTable = sizeof(int64_t) * 5 * static_cast<size_t>(handlerCount > 0 ? handlerCount : 1);
    size_t literalTable = sizeof(FileLiteral) * static_cast<size_t>(literalCount > 0 ? literalCount : 1);
    auto *handlers = static_cast<FileHandler *>(KvlNewPtrClear(handlerTable));
    auto *placed = static_cast<int64_t *>(KvlNewPtrClear(placedTable));
    auto *literals = static_cast<FileLiteral *>(KvlNewPtrClear(literalTable));
    int32_t result = 0;
    KvlHandle made = nullptr;
    if (handlers == nullptr || placed == nullptr || literals == nullptr) {
        result = MemoryError();
        // The layout and the fill sit in their own braces because a goto may not jump into the
        // scope of an initialised local.
        goto done;
    }
    {
        // First pass: read every descriptor and lay the block out.
        int64_t at = kScriptDataOffset;
        // Reserves bytes at the next aligned offset and answers that offset: with at = 102,
        // take(6, 4) answers 104 and leaves at = 110.
        auto take = [&at](int64_t bytes, int64_t align) {
            at = Align(at, align);
            int64_t here = at;
            at += bytes;
            return here;
        };
        int64_t propertyOffset = take(int64_t{propertyCount} * 4, 4);
        int64_t globalOffset = take(int64_t{globalCount} * 4, 4);
        int64_t handlerOffset = take(int64_t{handlerCount} * static_cast<int64_t>(sizeof(HandlerRecord)), 4);
        for (int32_t i = 0; i < handlerCount; ++i) {
            ReadHandlerRecord(context, r, handlerAt + int64_t{i} * recordSize, i, handlerAt, recordSize, version,
                              &handlers[i]);
            const FileHandler &f = handlers[i];
            int64_t *p = placed + 5 * static_cast<int64_t>(i);
            p[0] = take(Align(f.codeLength, 2), 4);
            p[1] = take(int64_t{f.argCount} * 4, 4);
            p[2] = take(int64_t{f.localCount} * 4, 4);
            p[3] = take(int64_t{f.globalCount} * 4, 4);
            p[4] = take(Align(f.lineLength, 2), 4);
        }
        // Aligned to 8 for the entry's data word, which can hold an address at run time.
        int64_t literalOffset = take(int64_t{literalCount} * static_cast<int64_t>(sizeof(LiteralEntry)), 8);
        int64_t dataLength = 0;
        for (int32_t i = 0; i < literalCount; ++i) {
            int64_t entry = literalAt + int64_t{i} * literalBytes;
            FileLiteral &l = literals[i];
            l.type = version < 1280 ? r.U16(entry) : r.U32(entry);
            l.value = r.U32(entry + (version < 1280 ? 2 : 4));
            l.itemAt = -1;
            if (l.type == kValueOldString || l.type == kValueOldFloat) {
                // The value is an offset from the start of the literal data; the sum is made in 64
                // bits and cannot wrap before Has tests it.
                l.itemAt = literalDataAt + l.value;
                if (l.type == kValueOldString) {
                    l.length = r.U32(l.itemAt);
                    // The break only leaves the loop; the error Has recorded is picked up right
                    // after it.
                    if (!r.Has(l.itemAt + 4, l.length)) break;
                } else {
                    // The length is that of the double in memory, also for the old form that takes
                    // 10 bytes in the chunk.
                    l.length = 8;
                    if (!r.Has(l.itemAt + 4, version < 1280 ? 10 : 8)) break;
                }
                // An item is a 4-byte length and its data, rounded up to 4: a string of 5 bytes
                // takes 12, and so does a float. The second pass has to advance by the same rule
                // or it would run past the room reserved here.
                dataLength += Align(4 + l.length, 4);
            }
        }
        if (r.error != 0) {
            result = r.error;
            goto done;
        }
        int64_t dataOffset = take(dataLength, 4);
        // Old tables that reach past the fifth event grow by five slots: 19 events become 24.
        // Shorter ones are taken as they are.
        int32_t eventSlots = version < 1280 && eventCount >= 5 ? eventCount + 5 : eventCount;
        int64_t eventOffset = take(int64_t{eventSlots} * 4, 4);
        int64_t total = Align(at, 4);
        // Tested before the allocation, so that a small chunk whose records share the same bytes
        // cannot ask for a huge block. The limit on total also lets the offsets below be cast to
        // 32 bits without loss.
        if (total > r.n * kExpansion + kExpansionSlack || total > INT32_MAX) {
            result = kScriptChunkFormatError;
            goto done;
        }

        // Second pass: fill the block.
        made = KvlNewHandleClear(static_cast<size_t>(total));
        if (made == nullptr) {
            result = MemoryError();
            goto done;
        }
        uint8_t *block = ScriptBytes(made);
        CompiledScript *s = ScriptOf(made);
        *s = head;
        // These fields are set after the head was copied in, because that copy overwrites the
        // whole struct.
        s->object.methods = &kCompiledScriptMethods;
        // Nobody holds the script yet; LoadCastScripts takes the first reference once the whole
        // context has loaded.
        s->object.refCount = 0;
        s->end = static_cast<int32_t>(total);
        s->capacity = static_cast<int32_t>(total);
        for (auto &cached : s->cached) cached = NullValue();
        s->eventMask = mask;
        s->propertyCount = propertyCount;
        s->propertyOffset = static_cast<int32_t>(propertyOffset);
        s->globalCount = globalCount;
        s->globalOffset = static_cast<int32_t>(globalOffset);
        s->handlerCount = handlerCount;
        s->handlerOffset = static_cast<int32_t>(handlerOffset);
        s->literalCount = literalCount;
        s->literalOffset = static_cast<int32_t>(literalOffset);
        s->literalDataLength = static_cast<int32_t>(dataLength);
        s->literalDataOffset = static_cast<int32_t>(dataOffset);
        s->eventCount = eventSlots;
        s->eventOffset = static_cast<int32_t>(eventOffset);
        for (int32_t i = 0; i < propertyCount; ++i) SetWord(block, propertyOffset + 4 * i, r.S16(propertyAt + 2 * i));
        for (int32_t i = 0; i < globalCount; ++i) SetWord(block, globalOffset + 4 * i, r.S16(globalAt + 2 * i));
        ReadHandlerRecords(block, r, handlers, handlerCount, handlerOffset, placed, version);
        // Runs through the block's own literal data. Two descriptors that name the same item in
        // the chunk get a copy each.
        int64_t item = 0;
        for (int32_t i = 0; i < literalCount; ++i) {
            const FileLiteral &l = literals[i];
            LiteralEntry entry{};
            // A stored type is never taken for a made value (whose data word
            // would be an address): anything but an integer, a string or a
            // float becomes the unknown type that the verifier refuses.
            bool known = l.type == kValueInteger || l.type == kValueOldString || l.type == kValueOldFloat;
            entry.typeWord = known ? l.type : 0xFFu;
            entry.data = l.value;
            if (l.itemAt >= 0) {
                // The file's offset is replaced by the one in the block: strings of 5 and 3 bytes
                // land at 0 and 12, and the next item would start at 20.
                entry.data = static_cast<uintptr_t>(item);
                uint32_t length = static_cast<uint32_t>(l.length);
                std::memcpy(block + dataOffset + item, &length, 4);
                if (l.type == kValueOldString) {
                    if (l.length > 0)
                        std::memcpy(block + dataOffset + item + 4, r.p + l.itemAt + 4, static_cast<size_t>(l.length));
                } else {
                    double d = version < 1280 ? DoubleFromExtended(r.U16(l.itemAt + 4), r.U64(l.itemAt + 6))
                                              : DoubleFromBits(r.U64(l.itemAt + 4));
                    // Copied bytewise, as items are only aligned to 4 and the double follows a
                    // 4-byte length.
                    std::memcpy(block + dataOffset + item + 4, &d, 8);
                }
                item += Align(4 + l.length, 4);
            }
            std::memcpy(block + literalOffset + static_cast<int64_t>(i) * static_cast<int64_t>(sizeof entry), &entry,
                        sizeof entry);
        }
        for (int32_t e = 0; e < eventSlots; ++e) {
            int32_t from = e;
            if (eventSlots != eventCount) {
                // Five events were added after the fifth: the later ones move up.
                if (e >= 5 && e < 10) from = -1;
                else if (e >= 10) from = e - 5;
            }
            SetWord(block, eventOffset + 4 * e, from >= 0 ? r.S16(eventAt + 2 * from) : -1);
        }
        // A read that failed while the block was filled left a 0 in it, so the block is given up
        // as a whole.
        if (r.error != 0) {
            result = r.error;
            KvlDisposeHandle(made);
            made = nullptr;
        }
    }
// The early exits and the normal end meet here, so the side tables are released on each path.
done:
    KvlDisposePtr(handlers);
    KvlDisposePtr(placed);
    KvlDisposePtr(literals);
    *out = made;
    return result;
}

// For use after a failed chunk call: a result of 0 is replaced, so the failure cannot pass for
// success.
int32_t ChunkError(ChunkFile *file) {
    int32_t r = ChunkFileGetResult(file);
    return r != 0 ? r : kChunkNothingLeft;
}

// Reads a chunk into a handle; a chunk never written gives an empty handle.
int32_t ReadWholeChunk(ChunkFile *file, int32_t id, KvlHandle *out) {
    *out = ReadChunk(file, id);
    if (*out != nullptr) return 0;
    // A null handle has two meanings: with a result it is a failure, with 0 the chunk has no data
    // yet.
    int32_t r = ChunkFileGetResult(file);
    if (r != 0) return r;
    *out = KvlNewHandle(0);
    return *out != nullptr ? 0 : MemoryError();
}

// Takes over the handle and disposes of it whether or not the write worked, so callers must not
// use it again.
int32_t WriteHandleToChunk(ChunkFile *file, int32_t id, KvlHandle h) {
    int32_t r = WriteChunkFromHandle(file, id, h);
    KvlDisposeHandle(h);
    return r;
}

// Numbers from outside are 1-based, engine slots 0-based; 0 and negative numbers answer null.
ScriptContextEntry *ContextOfNumber(ExecContext *context, int32_t number) {
    return number >= 1 ? ScriptContextAt(EngineOf(context), number - 1) : nullptr;
}

// Appends the names in order, so that a name's index is its position even
// when the data names one symbol twice.
int32_t InternNames(ExecContext *context, KvlHandle names, int32_t count) {
    if (count <= 0) return 0;
    int32_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Fetched anew for each name, and the name copied to the stack, because interning may
        // allocate and move the handle.
        const auto *data = static_cast<const uint8_t *>(KvlHandleData(names));
        int32_t length = data[at];
        char text[256];
        // The length is a single byte, at most 255, so it fits the buffer. That the names lie
        // inside the handle was checked by ReadNamesChunk.
        std::memcpy(text, data + at + 1, static_cast<size_t>(length));
        at += 1 + length;
        SymbolId symbol = InternName(text, static_cast<size_t>(length));
        if (symbol < 0) return MemoryError();
        int32_t expected = NameTableCount(&context->current);
        int32_t index = InternNameInContext(context, symbol, 0);
        if (index < 0) return MemoryError();
        // The symbol was already in the table. For the names a, b, a the third is found at 0 while
        // 2 is expected, so a plain entry is appended to keep later indices in step with the
        // chunk.
        if (index != expected) {
            NameEntry plain{ResolveNameEntry, symbol, -1, -1, 0, 0};
            if (GrowArrayAppend(context->current.nameTable, &plain) < 0) return MemoryError();
        }
    }
    return 0;
}

// For scripts that have not joined the engine's roots yet. The block itself stays with the caller,
// and a null block is allowed.
void DropLoadedScripts(ExecContext *context, KvlHandle block) {
    for (uint32_t i = 0; block != nullptr && i < GrowArrayCount(block); ++i) {
        ContextScriptEntry *e = EntryAt(block, static_cast<int32_t>(i));
        if (e->script == nullptr) continue;
        DiscardCompiledScript(context, e->script);
        e->script = nullptr;
    }
}

void NoteDropped(ScriptLoadReport *report, bool refused, int32_t number, const char *message) {
    if (report == nullptr) return;
    if (!refused) {
        ++report->empty;
        return;
    }
    // Only the first refusal leaves its number and message; later ones just raise the count.
    if (report->refused++ == 0) {
        report->firstRefusedNumber = number;
        std::snprintf(report->message, sizeof report->message, "%s", message);
    }
}

// Two entries naming one chunk would load it twice and later delete or write
// it twice: every entry after the first that names a chunk is left free, and
// so is one that names the context's own chunk or its names chunk.
int32_t FreeSharedEntries(KvlHandle block, int32_t pctxId, ScriptLoadReport *report) {
    int32_t n = block != nullptr ? static_cast<int32_t>(GrowArrayCount(block)) : 0;
    int32_t pnamId = n > 0 ? BlockHeader(block)->pnamChunkId : -1;
    for (int32_t i = 0; i < n; ++i) {
        ContextScriptEntry *e = EntryAt(block, i);
        // The test for -1 comes first because the names chunk id can itself be -1, and free
        // entries would then be counted as shared.
        if (e->chunkId == -1 || (e->chunkId != pctxId && e->chunkId != pnamId)) continue;
        e->chunkId = -1;
        if (report != nullptr) ++report->shared;
    }
    if (n < 2) return 0;
    // Sorting a key for each entry finds the duplicates without comparing all pairs.
    auto *order = static_cast<int64_t *>(KvlNewPtr(sizeof(int64_t) * static_cast<size_t>(n)));
    if (order == nullptr) return MemoryError();
    int32_t used = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t id = EntryAt(block, i)->chunkId;
        // The chunk id is in the upper half and the entry index in the lower, so equal ids end up
        // side by side with the lowest index first. If entries 1 and 3 both name chunk 7, entry 1
        // keeps it and entry 3 is freed.
        if (id != -1) order[used++] = static_cast<int64_t>(id) << 32 | static_cast<uint32_t>(i);
    }
    std::sort(order, order + used);
    for (int32_t k = 1; k < used; ++k) {
        // Compared with the key before, not with the entry, so a third entry of the same id is
        // caught even though the second was just freed.
        if (order[k] >> 32 != order[k - 1] >> 32) continue;
        EntryAt(block, static_cast<int32_t>(order[k] & 0xFFFFFFFF))->chunkId = -1;
        if (report != nullptr) ++report->shared;
    }
    KvlDisposePtr(order);
    return 0;
}

} // namespace

// ---- Old bytecode -------------------------------------------------------------------------

int32_t OldStackEffect(uint8_t opcode, uint32_t operand, int32_t *popCount) {
    // Folds the three operand widths into one case: 0x83 and 0xC3 are both looked up as 0x43.
    uint8_t op = opcode < 0x40 ? opcode : static_cast<uint8_t>((opcode & 0x3F) | 0x40);
    switch (op) {
    case 0x03:
    case 0x41:
    case 0x5F:
    case 0x64:
    case 0x6E:
    case 0x6F: return 1;
    // A call's argument count is a small number; a stored operand beyond any
    // real count is held at 0xFFFF so that the depth sums cannot overflow.
    case 0x42: *popCount = static_cast<int32_t>(operand > 0xFFFF ? 0xFFFF : operand) + 1; return 1;
    case 0x43: *popCount = static_cast<int32_t>(operand > 0xFFFF ? 0xFFFF : operand); return 1;
    case 0x15:
    case 0x16:
    case 0x55:
    case 0x60: return -1;
    case 0x62:
    case 0x68: return -2;
    case 0x1D: return -3;
    case 0x1C: return 2;
    case 0x17: return -8;
    case 0x22:
    case 0x6A: return -9;
    case 0x18:
    case 0x69: return -10;
    case 0x1E:
    case 0x1F:
    case 0x56:
    case 0x57:
    case 0x63:
    case 0x66: return -*popCount;
    case 0x58: return -(*popCount + 1);
    // Here the low four bits of the operand decide, so 0x16 counts like 6 and takes one more value
    // off the stack.
    case 0x59: return (operand & 0xF) == 6 ? -3 : -2;
    case 0x5A: return (operand & 0xF) == 6 ? -11 : -10;
    case 0x5B: return (operand & 0xF) == 6 ? -10 : -9;
    default: break;
    }
    if (op >= 0x44 && op <= 0x4C) return 1;
    if ((op >= 0x04 && op <= 0x08) || (op >= 0x0A && op <= 0x13) || (op >= 0x19 && op <= 0x1B) ||
        (op >= 0x4D && op <= 0x52))
        return -1;
    return 0;
}

// Brings old code to the current opcodes and operands in place. Each instruction keeps its size,
// so positions recorded elsewhere still hold. Answers 0 when the last instruction is cut short;
// what came before it is rewritten all the same. *maxDepth, which may be asked for with null, gets
// the highest depth of a straight walk that does not follow branches.
int32_t RewriteOldHandlerCode(uint8_t *code, int32_t length, int32_t *maxDepth, int32_t version) {
    int64_t depth = 0, most = 0;
    int32_t popCount = 0;
    // Old operands count in bytes of a slot, new ones in slots: with 8 bytes a slot 24 becomes 3,
    // with 6 bytes 18 does.
    int32_t slot = version < 1280 ? 6 : 8;
    int32_t previous = -1, previousWidth = 0, previousBase = -1;
    int32_t pos = 0;
    int32_t complete = 1;
    while (pos < length) {
        uint8_t b = code[pos];
        // The top two bits of the opcode give the operand width: up to 0x3F none, up to 0x7F one
        // byte, up to 0xBF two, above that four.
        int32_t width = b < 0x40 ? 0 : b < 0x80 ? 1 : b < 0xC0 ? 2 : 4;
        if (int64_t{pos} + 1 + width > length) {
            complete = 0;
            break;
        }
        uint32_t operand = 0;
        for (int32_t k = 0; k < width; ++k) operand = operand << 8 | code[pos + 1 + k];
        // Uses the byte as it was read: the stack table knows the old numbering, and the renaming
        // comes after it.
        depth += OldStackEffect(b, operand, &popCount);
        if (depth > most) most = depth;
        if (version < 1280) {
            switch (b) {
            case 0x18: code[pos] = 0x22; break;
            case 0x1B: code[pos] = 0x23; break;
            case 0x59: code[pos] = 0x68; break;
            case 0x5A: code[pos] = 0x69; break;
            case 0x5B: code[pos] = 0x6A; break;
            case 0x5C: code[pos] = 0x6B; break;
            case 0x5D: code[pos] = 0x6C; break;
            default: break;
            }
        }
        // Taken from b and not from the rewritten byte, so a renamed opcode still gets its operand
        // treated: 0x5A becomes 0x69 but keeps base 26.
        int32_t base = b & 0x3F;
        // Operands of four bytes are left as they are.
        if (width == 1 || width == 2) {
            auto store = [code](int32_t at, int32_t w, uint32_t v) {
                if (w == 1) {
                    code[at + 1] = static_cast<uint8_t>(v);
                } else {
                    code[at + 1] = static_cast<uint8_t>(v >> 8);
                    code[at + 2] = static_cast<uint8_t>(v);
                }
            };
            if (base == 1 && width == 2) {
                code[pos] = 0xAE;
            } else if (base == 4 || base == 11 || base == 12 || base == 17 || base == 18) {
                // The quotient is never larger than the operand, so it fits the same width: 48 in
                // two bytes becomes 00 06 with a slot of 8.
                store(pos, width, operand / static_cast<uint32_t>(slot));
            } else if (base >= 24 && base <= 27) {
                // For kinds 4 and 5 the slot offset is not in this operand but in the constant
                // pushed just before, so that push is patched instead. With a slot of 8, a push of
                // 16 followed by operand 0x14 (kind 4) becomes a push of 2.
                uint32_t kind = operand & ~uint32_t{0x30};
                if ((kind == 4 || kind == 5) && previous >= 0 && (previousWidth == 1 || previousWidth == 2) &&
                    (previousBase == 1 || previousBase == 46)) {
                    uint32_t pushed = previousWidth == 1
                                          ? code[previous + 1]
                                          : static_cast<uint32_t>(code[previous + 1] << 8 | code[previous + 2]);
                    store(previous, previousWidth, pushed / static_cast<uint32_t>(slot));
                }
            }
        }
        previous = pos;
        // Width and base are remembered as read. A 0x81 that was just turned into 0xAE therefore
        // counts as base 1, and one that was 0xAE in the chunk as base 46; the test above accepts
        // both.
        previousWidth = width;
        previousBase = base;
        pos += 1 + width;
    }
    // The sum is kept in 64 bits and held to the largest int32_t only here.
    if (maxDepth != nullptr) *maxDepth = static_cast<int32_t>(most > INT32_MAX ? INT32_MAX : most);
    return complete;
}

// ---- Decoders -------------------------------------------------------------------------------

int32_t ContextBlockCarriedWord(KvlHandle block) {
    // Kept in the owner area of the block's array header, which a context
    // block leaves unused.
    return Word(static_cast<const uint8_t *>(KvlHandleData(block)), 0);
}

// ReadContextChunk stores header bytes 20 to 23 here and WriteContextChunk puts them back at the
// same offset, so the word survives loading and saving.
void SetContextBlockCarriedWord(KvlHandle block, int32_t word) {
    SetWord(static_cast<uint8_t *>(KvlHandleData(block)), 0, word);
}

// Disposes of the chunk on each path, and leaves *outBlock null unless the result is 0.
int32_t ReadContextChunk(KvlHandle chunk, KvlHandle *outBlock, int32_t version) {
    *outBlock = nullptr;
    size_t size = KvlGetHandleSize(chunk);
    Reader r{static_cast<const uint8_t *>(KvlLockHandle(chunk)), static_cast<int64_t>(size), 0};
    int32_t entriesAt = version < 1280 ? kPctxOldHeaderSize : kPctxHeaderSize;
    int32_t cached = version < 1280 ? 18 : kEventCount;
    int32_t result = 0;
    int32_t n = r.S32(8);
    // Reads that fail answer 0, so a short header could pass for a context without entries; this
    // test covers the full header length.
    r.Has(0, entriesAt); // a header cut short fails here
    if (r.error != 0) {
        result = r.error;
    } else if (n < 0) {
        result = kChunkMalformed;
    } else if (int64_t{n} * kPctxEntrySize > r.n - entriesAt) {
        result = kChunkNothingLeft;
    } else {
        KvlHandle block = GrowArrayNew(kBlockDataOffset + kEntryBytes, kBlockDataOffset, kEntryBytes, n > 0 ? n : 1);
        // The array is made with room for at least one entry and then grown until index n - 1
        // exists, so the loop can fill entries in place.
        if (block == nullptr || (n > 0 && !GrowArrayReserve(block, n - 1))) {
            KvlDisposeHandle(block);
            result = MemoryError();
        } else {
            ContextBlockHeader *b = BlockHeader(block);
            b->chunkWord = r.S32(4);
            SetContextBlockCarriedWord(block, r.S32(20));
            b->castLibId = r.S32(24);
            b->extraChunkId = r.S32(28);
            b->pnamChunkId = r.S32(32);
            b->liveScripts = r.S16(36);
            b->flags = static_cast<uint32_t>(r.S16(38));
            b->firstFree = r.S16(40);
            b->loadWord = r.S16(42);
            b->fallbackIndex = r.S16(44);
            // Old chunks hold only 18 of these words; the rest start at 0. LoadCastScripts resets
            // the cache to -1 in any case.
            for (int32_t e = 0; e < kEventCount; ++e) b->eventCache[e] = e < cached ? r.S16(46 + 2 * e) : 0;
            for (int32_t i = 0; i < n; ++i) {
                int64_t at = entriesAt + int64_t{i} * kPctxEntrySize;
                ContextScriptEntry *e = EntryAt(block, i);
                // The first word of an entry, at offset 0, is skipped: it has no meaning outside
                // the process that wrote it.
                e->script = nullptr;
                e->chunkId = r.S32(at + 4);
                e->flags = static_cast<uint32_t>(r.S16(at + 8));
                e->nextFree = r.S16(at + 10);
            }
            *outBlock = block;
        }
    }
    KvlUnlockHandle(chunk);
    KvlDisposeHandle(chunk);
    return result;
}

int32_t ReadNamesChunk(KvlHandle chunk, KvlHandle *outNames, int32_t *outCount) {
    *outNames = nullptr;
    *outCount = 0;
    size_t size = KvlGetHandleSize(chunk);
    int32_t result = 0;
    // A shorter chunk is no error and gives no names.
    if (size >= 22) {
        Reader r{static_cast<const uint8_t *>(KvlLockHandle(chunk)), static_cast<int64_t>(size), 0};
        int64_t length = r.S32(8);
        int32_t count = Count16(r, 18);
        if (length < 0 || length > r.n - kPnamHeaderSize) {
            result = kChunkNothingLeft;
        } else {
            int64_t at = 0;
            for (int32_t i = 0; i < count && result == 0; ++i) {
                // Tests that the length byte lies inside before reading it, then the text. With
                // length 5 and the data 2 a b 1 c, at runs 0, 3, 5, and a third name would fail.
                if (at >= length || at + 1 + r.p[kPnamHeaderSize + at] > length) result = kChunkNothingLeft;
                else at += 1 + r.p[kPnamHeaderSize + at];
            }
            if (result == 0 && count > 0) {
                // Copies only the names that were counted, without any padding after them, and
                // keeps the length-prefixed form that InternNames walks.
                KvlHandle names = KvlNewHandle(static_cast<size_t>(at));
                if (names == nullptr) {
                    result = MemoryError();
                } else {
                    std::memcpy(KvlHandleData(names), r.p + kPnamHeaderSize, static_cast<size_t>(at));
                    *outNames = names;
                    *outCount = count;
                }
            }
        }
        KvlUnlockHandle(chunk);
    }
    KvlDisposeHandle(chunk);
    return result;
}

// Takes over the chunk. A result of 0 with a null script stands for an empty one, which the loader
// treats apart from a failure.
int32_t ReadScriptChunk(ExecContext *context, KvlHandle chunk, KvlHandle *outScript, int32_t version) {
    *outScript = nullptr;
    size_t size = KvlGetHandleSize(chunk);
    int32_t result;
    if (size < static_cast<size_t>(kPscrMinimumSize)) {
        result = kScriptChunkFormatError;
    } else if (size > INT32_MAX) {
        result = kChunkMalformed;
    } else {
        Reader r{static_cast<const uint8_t *>(KvlLockHandle(chunk)), static_cast<int64_t>(size), 0};
        result = DecodeScript(context, r, outScript, version);
        KvlUnlockHandle(chunk);
    }
    KvlDisposeHandle(chunk);
    return result;
}

// ---- Encoders --------------------------------------------------------------------------------

int32_t WriteContextChunk(KvlHandle block, KvlHandle *out) {
    Writer w;
    ContextBlockHeader *b = BlockHeader(block);
    int32_t n = static_cast<int32_t>(GrowArrayCount(block));
    // Asks for the full size at once. The header pointer is then taken again, as an allocation may
    // move the block; the puts below stay within this size.
    w.Need(kPctxHeaderSize + int64_t{n} * kPctxEntrySize);
    b = BlockHeader(block);
    w.Put32(0, 0);
    w.Put32(4, static_cast<uint32_t>(b->chunkWord));
    w.Put32(8, static_cast<uint32_t>(n));
    w.Put32(12, static_cast<uint32_t>(n));
    w.Put16(16, kPctxHeaderSize);
    w.Put16(18, kPctxEntrySize);
    w.Put32(20, static_cast<uint32_t>(ContextBlockCarriedWord(block)));
    w.Put32(24, static_cast<uint32_t>(b->castLibId));
    w.Put32(28, static_cast<uint32_t>(b->extraChunkId));
    w.Put32(32, static_cast<uint32_t>(b->pnamChunkId));
    w.Put16(36, static_cast<uint32_t>(b->liveScripts));
    w.Put16(38, b->flags);
    w.Put16(40, static_cast<uint32_t>(b->firstFree));
    w.Put16(42, static_cast<uint32_t>(b->loadWord));
    w.Put16(44, static_cast<uint32_t>(b->fallbackIndex));
    for (int32_t e = 0; e < kEventCount; ++e) w.Put16(46 + 2 * e, static_cast<uint32_t>(b->eventCache[e]));
    for (int32_t i = 0; i < n; ++i) {
        const ContextScriptEntry *e = EntryAt(block, i);
        int64_t at = kPctxHeaderSize + int64_t{i} * kPctxEntrySize;
        // The entry's first word is a script handle in memory: no address
        // of this process goes into a file.
        w.Put32(at, 0);
        w.Put32(at + 4, static_cast<uint32_t>(e->chunkId));
        w.Put16(at + 8, e->flags);
        w.Put16(at + 10, static_cast<uint32_t>(e->nextFree));
    }
    return w.Finish(out);
}

int32_t WriteNamesChunk(KvlHandle names, int32_t count, KvlHandle *out) {
    Writer w;
    int64_t length = static_cast<int64_t>(KvlGetHandleSize(names));
    // The reader takes the count as a signed 16-bit number, so a count beyond 32767 is written as
    // a chunk without names. ContextNames refuses such a table first.
    if (count < 0 || count > 0x7FFF) count = 0, length = 0;
    w.Put32(0, 0);
    w.Put32(4, 0);
    w.Put32(8, static_cast<uint32_t>(length));
    w.Put32(12, static_cast<uint32_t>(length));
    w.Put16(16, kPnamHeaderSize);
    w.Put16(18, static_cast<uint32_t>(count));
    if (length > 0) w.PutBytes(kPnamHeaderSize, KvlHandleData(names), length);
    // An even length: a lone empty name then still makes the 22 bytes below
    // which a reader takes the chunk for one without names.
    w.Pad(Align(w.used, 2));
    return w.Finish(out);
}

// Builds the packed form that WriteNamesChunk stores: a length byte and the text for each name, in
// table order.
int32_t ContextNames(ExecContext *context, int32_t contextIndex, KvlHandle *outNames, int32_t *outCount) {
    *outNames = nullptr;
    *outCount = 0;
    ScriptContextEntry *entry = ScriptContextAt(EngineOf(context), contextIndex);
    int32_t count = NameTableCount(entry);
    if (count > 0x7FFF) return kChunkMalformed;
    Writer w;
    for (int32_t i = 0; i < count; ++i) {
        NameEntry *e = NameEntryAt(entry, i);
        size_t n = 0;
        const char *text = e != nullptr && e->symbol >= 0 ? NameOfSymbol(e->symbol, &n) : nullptr;
        // An entry without text is written as an empty name instead of being left out, since the
        // scripts refer to names by position.
        if (text == nullptr) n = 0;
        if (n > 255) n = 255;
        int64_t at = w.used;
        w.Put8(at, static_cast<uint32_t>(n));
        w.PutBytes(at + 1, text, static_cast<int64_t>(n));
    }
    int32_t r = w.Finish(outNames);
    if (r == 0) *outCount = count;
    return r;
}

namespace {

// Whether every count of a script fits the chunk's 16-bit fields.
bool FitsScriptChunk(KvlHandle script) {
    const CompiledScript *s = ScriptOf(script);
    // The limit is 0x7FFF and not 0xFFFF because Count16 would read a larger count as negative and
    // take the list for empty.
    for (int32_t n : {s->propertyCount, s->globalCount, s->handlerCount, s->literalCount, s->eventCount})
        if (n < 0 || n > 0x7FFF) return false;
    for (int32_t i = 0; i < s->handlerCount; ++i) {
        const HandlerRecord *r = HandlerRecordAt(script, i);
        for (int32_t n : {r->argCount, r->localCount, r->globalCount, r->lineTableLength})
            if (n < 0 || n > 0x7FFF) return false;
        // The code length has a 32-bit field in the chunk, so only a negative one is refused.
        if (r->codeLength < 0) return false;
    }
    return true;
}

} // namespace

// Writes the newest form only: records with a stack depth, literal descriptors of 8 bytes and
// 64-bit floats. The header goes first, the sections are appended at used, and each section's
// offset is patched into the header once it is known.
int32_t WriteScriptChunk(ExecContext *, KvlHandle script, KvlHandle *out) {
    *out = nullptr;
    if (!FitsScriptChunk(script)) return kChunkMalformed;
    Writer w;
    // Locked: the writer allocates while it reads the script's tables in place.
    const auto *block = static_cast<const uint8_t *>(KvlLockHandle(script));
    const auto *s = reinterpret_cast<const CompiledScript *>(block);
    w.Need(kPscrHeaderSize);
    w.Put32(0, 0);
    w.Put32(4, 0);
    // Stays 0 until the sections are written, because DecodeScript takes a total below the header
    // size for a script whose writing never finished.
    w.Put32(8, 0);
    w.Put32(12, 0);
    w.Put16(16, kPscrHeaderSize);
    w.Put16(18, static_cast<uint32_t>(s->scriptNumber));
    w.Put16(20, static_cast<uint32_t>(s->contextIndex));
    w.Put16(22, static_cast<uint32_t>(s->ownerNumber));
    w.Put16(24, static_cast<uint32_t>(s->factorySlot));
    // Bytes 26 to 37 hold the runtime words, handles in memory: written as 0.
    w.Put32(38, s->flags);
    w.Put16(42, static_cast<uint32_t>(s->compilerWord));
    w.Put32(44, static_cast<uint32_t>(s->memberRef));
    w.Put16(48, static_cast<uint32_t>(s->factoryNameIndex));
    w.Put16(50, static_cast<uint32_t>(s->eventCount));
    w.Put32(56, s->eventMask);
    w.Put16(60, static_cast<uint32_t>(s->propertyCount));
    w.Put16(66, static_cast<uint32_t>(s->globalCount));
    w.Put16(72, static_cast<uint32_t>(s->handlerCount));
    w.Put16(78, static_cast<uint32_t>(s->literalCount));
    // Placeholders until the sections are placed. The one at 88 also brings used to 92, which is
    // where the first section starts.
    for (int64_t at : {52, 62, 68, 74, 80, 88}) w.Put32(at, 0xFFFFFFFFu);
    // Appends a name list as 16-bit words and answers where it began. An empty list writes nothing
    // and answers the current end, an offset that the decoder does not look at.
    auto names = [&](int64_t from, int32_t count) {
        int64_t at = w.used;
        for (int32_t i = 0; i < count; ++i)
            w.Put16(at + 2 * i, static_cast<uint32_t>(Word(block, from + 4 * int64_t{i})));
        return at;
    };
    w.Put32(62, static_cast<uint32_t>(names(s->propertyOffset, s->propertyCount)));
    w.Put32(68, static_cast<uint32_t>(names(s->globalOffset, s->globalCount)));
    int64_t records = w.used;
    w.Put32(74, static_cast<uint32_t>(records));
    // Reserves the whole record table first, so that code and lists can be appended behind it
    // while the records are filled in.
    w.Pad(records + int64_t{s->handlerCount} * kHandlerRecordSize);
    for (int32_t i = 0; i < s->handlerCount; ++i) {
        HandlerRecord rec;
        std::memcpy(&rec, block + s->handlerOffset + static_cast<int64_t>(i) * static_cast<int64_t>(sizeof rec),
                    sizeof rec);
        int64_t at = records + int64_t{i} * kHandlerRecordSize;
        w.Put16(at, static_cast<uint32_t>(rec.nameIndex));
        w.Put16(at + 2, static_cast<uint32_t>(rec.eventIndex));
        w.Put32(at + 4, static_cast<uint32_t>(rec.codeLength));
        int64_t code = w.used;
        w.PutBytes(code, block + rec.codeOffset, rec.codeLength);
        // Code and line tables can have odd lengths; the padding keeps each following section at
        // an even offset.
        w.Pad(Align(w.used, 2));
        w.Put32(at + 8, static_cast<uint32_t>(code));
        w.Put16(at + 12, static_cast<uint32_t>(rec.argCount));
        w.Put32(at + 14, static_cast<uint32_t>(names(rec.argNamesOffset, rec.argCount)));
        w.Put16(at + 18, static_cast<uint32_t>(rec.localCount));
        w.Put32(at + 20, static_cast<uint32_t>(names(rec.localNamesOffset, rec.localCount)));
        w.Put16(at + 24, static_cast<uint32_t>(rec.globalCount));
        w.Put32(at + 26, static_cast<uint32_t>(names(rec.globalNamesOffset, rec.globalCount)));
        w.Put32(at + 30, static_cast<uint32_t>(rec.startLine));
        w.Put16(at + 34, static_cast<uint32_t>(rec.firstLine));
        w.Put16(at + 36, static_cast<uint32_t>(rec.lineTableLength));
        int64_t lines = w.used;
        w.PutBytes(lines, block + rec.lineTableOffset, rec.lineTableLength);
        w.Pad(Align(w.used, 2));
        w.Put32(at + 38, static_cast<uint32_t>(lines));
        w.Put32(at + 42, static_cast<uint32_t>(rec.maxStack));
    }
    // The literal table, then each literal's item in the literal data.
    int64_t table = w.used;
    w.Put32(80, static_cast<uint32_t>(table));
    w.Pad(table + int64_t{s->literalCount} * 8);
    int64_t data = w.used;
    w.Put32(88, static_cast<uint32_t>(data));
    for (int32_t i = 0; i < s->literalCount; ++i) {
        LiteralEntry l;
        std::memcpy(&l, block + s->literalOffset + static_cast<int64_t>(i) * static_cast<int64_t>(sizeof l), sizeof l);
        // Only the low byte is the type; the upper bytes can carry an item offset, as below.
        uint32_t type = l.typeWord & 0xFF;
        bool isString =
            type == kValueOldString || type == kValueString || type == kValueShortString || type == kValueObject;
        bool isFloat = type == kValueOldFloat || type == kValueFloat || type == kValueBoxedFloat;
        int64_t at = table + 8 * int64_t{i};
        if (!isString && !isFloat) {
            w.Put32(at, l.typeWord);
            w.Put32(at + 4, static_cast<uint32_t>(l.data));
            continue;
        }
        // A literal pushed once holds its value; its item's offset moved to the type word.
        int64_t item =
            type == kValueOldString || type == kValueOldFloat ? static_cast<int64_t>(l.data) : l.typeWord >> 8;
        const uint8_t *from = block + s->literalDataOffset + item;
        uint32_t length;
        std::memcpy(&length, from, 4);
        int64_t here = w.used;
        // Written with the stored type whatever the type in memory, so that loading finds the item
        // again and no address reaches the file.
        w.Put32(at, isString ? kValueOldString : kValueOldFloat);
        // Offsets are relative to the start of the literal data and differ from those in memory,
        // where items are rounded to 4 bytes and not to 2.
        w.Put32(at + 4, static_cast<uint32_t>(here - data));
        if (isString) {
            w.Put32(here, length);
            w.PutBytes(here + 4, from + 4, length);
        } else {
            double d;
            std::memcpy(&d, from + 4, 8);
            uint64_t bits = BitsOfDouble(d);
            w.Put32(here, 8);
            w.Put32(here + 4, static_cast<uint32_t>(bits >> 32));
            w.Put32(here + 8, static_cast<uint32_t>(bits));
        }
        w.Pad(Align(w.used, 2));
    }
    // DecodeScript does not read this length; it adds up its own from the items.
    w.Put32(84, static_cast<uint32_t>(w.used - data));
    int64_t events = w.used;
    w.Put32(52, static_cast<uint32_t>(events));
    for (int32_t e = 0; e < s->eventCount; ++e)
        w.Put16(events + 2 * e, static_cast<uint32_t>(Word(block, s->eventOffset + 4 * int64_t{e})));
    w.Put32(8, static_cast<uint32_t>(w.used));
    w.Put32(12, static_cast<uint32_t>(w.used));
    // Unlocked only after the event slots were copied, the last read from the block.
    KvlUnlockHandle(script);
    return w.Finish(out);
}

// ---- Loading ------------------------------------------------------------------------------------

int32_t LoadCastScripts(ExecContext *context, ChunkFile *file, int32_t castLibId, int32_t pctxId, int32_t *outIndex,
                        int32_t version, ScriptLoadReport *report) {
    if (report != nullptr) {
        std::memset(report, 0, sizeof *report);
        report->firstRefusedNumber = -1;
    }
    *outIndex = -1;
    ScriptEngineState *state = EngineOf(context);
    int32_t savedIndex = context->currentIndex;
    int32_t savedFrameIndex = context->frame.contextIndex;
    int32_t index = AddScriptContextEntry(context, state);
    if (index < 0) return MemoryError();
    // The new context has to be current before the names are read, because InternNames adds to the
    // current context's name table.
    SetCurrentContextSlot(context, index);
    context->frame.contextIndex = index;

    KvlHandle chunk = nullptr;
    KvlHandle block = nullptr;
    int32_t result = ReadWholeChunk(file, pctxId, &chunk);
    if (result == 0) result = ReadContextChunk(chunk, &block, version);
    int32_t n = block != nullptr ? static_cast<int32_t>(GrowArrayCount(block)) : 0;

    // The names come first: the verifier checks every name operand against them.
    if (result == 0 && n > 0 && BlockHeader(block)->pnamChunkId != -1) {
        KvlHandle names = nullptr;
        int32_t count = 0;
        result = ReadWholeChunk(file, BlockHeader(block)->pnamChunkId, &chunk);
        if (result == 0) result = ReadNamesChunk(chunk, &names, &count);
        if (result == 0) result = InternNames(context, names, count);
        KvlDisposeHandle(names);
    }
    // Counted after interning, since it is the bound that the verifier holds name operands to.
    int32_t nameCount = NameTableCount(&context->current);
    // Has to run before the loop: a refused script has its chunk deleted, and a second entry
    // naming that chunk would be left without it.
    if (result == 0) result = FreeSharedEntries(block, pctxId, report);
    int32_t live = 0;
    for (int32_t i = 0; i < n && result == 0; ++i) {
        ContextScriptEntry *e = EntryAt(block, i);
        e->script = nullptr;
        if (e->chunkId == -1) continue;
        int32_t chunkId = e->chunkId;
        KvlHandle script = nullptr;
        result = ReadWholeChunk(file, chunkId, &chunk);
        if (result == 0) result = ReadScriptChunk(context, chunk, &script, version);
        if (result != 0) break;
        VerifyResult verdict{};
        // A script flagged as keeping its text counts as empty too, in line with
        // AllocScriptContextChunks, which gives such scripts no chunk.
        bool empty = script == nullptr || (ScriptOf(script)->flags & kScriptKeepsText) != 0;
        bool refused = !empty && !VerifyCompiledScript(script, nameCount, &verdict);
        // Running out of memory is told apart by the verifier's message text alone. Were that text
        // reworded, such a script would count as refused and its chunk would be deleted.
        if (refused && std::strcmp(verdict.message, "out of memory") == 0) {
            // Memory, not the script, failed: the load fails and the file keeps it.
            DiscardCompiledScript(context, script);
            result = MemoryError();
            break;
        }
        if (empty || refused) {
            if (refused) {
                char line[96 + 32];
                std::snprintf(line, sizeof line, "script %d: %s", static_cast<int>(i), verdict.message);
                NoteRefusedScript(line);
            }
            NoteDropped(report, refused, i, verdict.message);
            if (script != nullptr) DiscardCompiledScript(context, script);
            // The entry lets go of the id along with the chunk, so a later save does not write to
            // it.
            EntryAt(block, i)->chunkId = -1;
            ChunkFileDeleteChunk(file, chunkId);
            continue;
        }
        CompiledScript *s = ScriptOf(script);
        // The place it was found in counts, not the numbers stored in the chunk.
        s->contextIndex = index;
        s->scriptNumber = i;
        EntryAt(block, i)->script = script;
        ++live;
    }
    if (result != 0) {
        // Nothing half loaded joins the engine: the context keeps its empty block.
        DropLoadedScripts(context, block);
        KvlDisposeHandle(block);
    } else {
        ContextBlockHeader *b = BlockHeader(block);
        b->castLibId = castLibId;
        // The free list is rebuilt instead of being taken from the file, since entries were freed
        // above. With 1 and 3 free out of four, firstFree is 3, entry 3 leads to 1, and 1 ends the
        // list with -1.
        b->firstFree = -1;
        for (int32_t i = 0; i < n; ++i) {
            ContextScriptEntry *e = EntryAt(block, i);
            if (e->script != nullptr) continue;
            e->nextFree = b->firstFree;
            b->firstFree = i;
        }
        b->liveScripts = live;
        b->loadWord = -1;
        b->fallbackIndex = -1;
        for (int32_t &cached : b->eventCache) cached = -1;
        // Replaces the empty block that came with the new context. The slot is then selected again
        // so that the current context sees the new block.
        ScriptContextEntry *entry = ScriptContextAt(state, index);
        KvlDisposeHandle(entry->block);
        entry->block = block;
        SetCurrentContextSlot(context, index);
        for (int32_t i = 0; i < n; ++i) {
            KvlHandle script = EntryAt(block, i)->script;
            if (script == nullptr) continue;
            // This is the reference the context's block holds. The scripts all join the roots
            // before the first handler is bound, so binding finds the context complete.
            ScriptOf(script)->object.refCount = 1;
            ++context->values.collectableCount;
            ObjectListInsert(&state->values.roots, script);
        }
        for (int32_t i = 0; i < n; ++i) {
            KvlHandle script = EntryAt(block, i)->script;
            if (script != nullptr && (ScriptOf(script)->flags & kScriptMovie) != 0) BindScriptHandlers(context, script);
        }
        // Factories are bound in a pass of their own, after the handlers of the movie scripts.
        for (int32_t i = 0; i < n; ++i) {
            KvlHandle script = EntryAt(block, i)->script;
            if (script == nullptr || ScriptOf(script)->factoryNameIndex < 0) continue;
            SymbolId name = NameIndexToSymbol(context, index, ScriptOf(script)->factoryNameIndex);
            // Looked up again for each script, as the binding calls may move the engine's context
            // entries.
            ScriptContextEntry *own = ScriptContextAt(state, index);
            if (name >= 0 && own != nullptr) BindFactoryScript(context, own->factoryTable, script, name);
        }
        if (report != nullptr) report->loaded = live;
        *outIndex = index;
    }
    // After a failed load the context stays in the engine with its empty block, and the caller
    // gets its index. Only a context that could not be added leaves -1.
    if (result != 0) *outIndex = index;
    context->frame.contextIndex = savedFrameIndex;
    // The slot that was current before may not exist, for instance when none was selected; then
    // none is selected again.
    if (ScriptContextAt(state, savedIndex) != nullptr) SetCurrentContextSlot(context, savedIndex);
    else SetCurrentContextSlot(context, -1);
    return result;
}

// Answers a 1-based number: index -1 becomes 0, no context. The two syntax settings belong to the
// whole ExecContext, not to the loaded context, and are set even when the load failed, so the
// latest load decides.
int32_t LoadScriptContext(ExecContext *context, ChunkFile *file, int32_t castLibId, int32_t pctxId, int32_t *outNumber,
                          int32_t version, ScriptLoadReport *report) {
    int32_t index = -1;
    int32_t r = LoadCastScripts(context, file, castLibId, pctxId, &index, version, report);
    *outNumber = index + 1;
    context->values.decimalPoint = version >= 1792 ? '.' : -1;
    context->continuation = version >= 2048 ? '\\' : -1;
    return r;
}

// ---- Saving -------------------------------------------------------------------------------------

int32_t SaveScriptContext(ExecContext *context, int32_t number, ChunkFile *file, int32_t pctxId, int32_t mode) {
    ScriptContextEntry *entry = ContextOfNumber(context, number);
    if (entry == nullptr || entry->block == nullptr) return 0;
    KvlHandle block = entry->block;
    if (mode == 1 && (BlockHeader(block)->flags & (kBlockChanged | kBlockSaveNeeded)) == 0) return 0;
    int32_t savedIndex = context->currentIndex;
    SetCurrentContextSlot(context, number - 1);
    GrowArrayCompact(block);
    KvlHandle h = nullptr;
    int32_t r = WriteContextChunk(block, &h);
    if (r == 0) r = WriteHandleToChunk(file, pctxId, h);
    for (uint32_t i = 0; r == 0 && i < GrowArrayCount(block); ++i) {
        ContextScriptEntry *e = EntryAt(block, static_cast<int32_t>(i));
        // Temporary scripts are not stored, and a script without a chunk id has nowhere to go.
        if (e->script == nullptr || (ScriptOf(e->script)->flags & kScriptTemporary) != 0 || e->chunkId == -1) continue;
        if (mode == 1 && (e->flags & kEntryScriptChanged) == 0) continue;
        int32_t chunkId = e->chunkId;
        r = WriteScriptChunk(context, e->script, &h);
        if (r == 0) r = WriteHandleToChunk(file, chunkId, h);
    }
    if (r == 0 && BlockHeader(block)->pnamChunkId != -1) {
        KvlHandle names = nullptr;
        int32_t count = 0;
        r = ContextNames(context, number - 1, &names, &count);
        if (r == 0) r = WriteNamesChunk(names, count, &h);
        KvlDisposeHandle(names);
        if (r == 0) r = WriteHandleToChunk(file, BlockHeader(block)->pnamChunkId, h);
    }
    SetCurrentContextSlot(context, ScriptContextAt(EngineOf(context), savedIndex) != nullptr ? savedIndex : -1);
    return r;
}

// Mode 1 hands out ids only where one is missing; other modes give the names and each stored
// script a new chunk. This has to come before saving, because the context chunk records the ids.
int32_t AllocScriptContextChunks(ExecContext *context, int32_t number, ChunkFile *file, int32_t mode) {
    ScriptContextEntry *entry = ContextOfNumber(context, number);
    if (entry == nullptr || entry->block == nullptr) return 0;
    KvlHandle block = entry->block;
    if (mode != 1 || BlockHeader(block)->pnamChunkId == -1) {
        int32_t id = NewMapEntry(file, kTagPnam);
        if (id < 0) return ChunkError(file);
        BlockHeader(block)->pnamChunkId = id;
        BlockHeader(block)->flags |= kBlockChunkIdsChanged;
    }
    for (uint32_t i = 0; i < GrowArrayCount(block); ++i) {
        ContextScriptEntry *e = EntryAt(block, static_cast<int32_t>(i));
        if (e->script == nullptr) continue;
        uint32_t flags = ScriptOf(e->script)->flags;
        // These scripts do not belong in the file, so a chunk one of them still has is deleted and
        // its entry set to -1.
        if ((flags & (kScriptKeepsText | kScriptTemporary)) != 0) {
            if (mode != 1 || e->chunkId != -1) {
                if (e->chunkId != -1) {
                    int32_t r = ChunkFileDeleteChunk(file, e->chunkId);
                    if (r != 0) return r;
                }
                EntryAt(block, static_cast<int32_t>(i))->chunkId = -1;
            }
            continue;
        }
        if (mode != 1 || e->chunkId == -1) {
            int32_t id = NewMapEntry(file, kTagPscr);
            if (id < 0) return ChunkError(file);
            e = EntryAt(block, static_cast<int32_t>(i));
            e->chunkId = id;
            // Marked as changed so that a save in mode 1 writes the script into its new chunk.
            e->flags |= kEntryScriptChanged;
        }
    }
    return 0;
}

void ClearScriptContextChanged(ExecContext *context, int32_t number, int32_t mode, int32_t clearIds) {
    ScriptContextEntry *entry = ContextOfNumber(context, number);
    if (entry == nullptr || entry->block == nullptr) return;
    KvlHandle block = entry->block;
    ContextBlockHeader *b = BlockHeader(block);
    // When the ids are cleared the block keeps its changed flag, so a following save in mode 1 is
    // not skipped on its account.
    if (!clearIds) b->flags &= ~kBlockChanged;
    if (mode != 1 || (b->flags & kBlockChunkIdsChanged) != 0) {
        b->flags &= ~kBlockChunkIdsChanged;
        if (clearIds) {
            b->pnamChunkId = -1;
            b->extraChunkId = -1;
        }
    }
    // The entries are cleared whatever the block's flag: a script given a
    // chunk in mode 1 carries its own changed flag.
    for (uint32_t i = 0; i < GrowArrayCount(block); ++i) {
        ContextScriptEntry *e = EntryAt(block, static_cast<int32_t>(i));
        // In mode 1 an unchanged entry keeps its chunk id even when ids are cleared.
        if (mode == 1 && (e->flags & kEntryScriptChanged) == 0) continue;
        e->flags &= ~kEntryScriptChanged;
        if (clearIds) e->chunkId = -1;
    }
}
