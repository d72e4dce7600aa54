// Reads arbitrary bytes as a stored indexed list (both owner-word widths) and
// as a stored record-list block. Whatever is accepted must behave as a list,
// write back to exactly the bytes it came from, and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/base/handles.h"
#include "core/base/indexed_list.h"
#include "core/base/record_list.h"

#include "fuzz_check.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

void IndexedListCase(const uint8_t *data, size_t size, int32_t width) {
    KvlStream *in = KvlStreamOnBuffer(data, size);
    if (in == nullptr) return;
    KvlHandle list = IndexedListRead(in, static_cast<uint32_t>(size), width);
    KvlStreamClose(in);
    if (list == nullptr) return;

    int32_t count = IndexedListCount(list);
    Check(count >= 0 && count <= kIndexedListMaxItems);
    uint8_t buffer[64];
    for (int32_t i = 0; i <= count && i < 512; ++i) {
        int32_t n = IndexedListGetItem(list, static_cast<int16_t>(i), buffer, sizeof buffer);
        Check(n >= 0 && n <= static_cast<int32_t>(sizeof buffer));
        KvlDisposeHandle(IndexedListItemToHandle(list, i, true));
    }
    Check(IndexedListWrite(list, nullptr, width) == size);
    KvlHandle out = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(out, kKvlStreamWrite);
    Check(IndexedListWrite(list, s, width) == size);
    KvlStreamClose(s);
    Check(KvlGetHandleSize(out) == size && std::memcmp(KvlHandleData(out), data, size) == 0);
    KvlDisposeHandle(out);

    // Edits on an accepted list keep it a list.
    IndexedListSetItem(&list, static_cast<int16_t>(count), "tail", 4);
    IndexedListSetItem(&list, 0, nullptr, 0);
    Check(IndexedListCount(list) == count + 1);
    IndexedListDispose(&list);
}

void RecordListCase(const uint8_t *data, size_t size) {
    KvlHandle h = KvlNewHandle(size);
    if (h == nullptr) return;
    if (size > 0) std::memcpy(KvlHandleData(h), data, size);
    if (RecordListSwapFromFile(h) == 1) {
        Check(RecordListValidate(h) == 1);
        uint32_t count = RecordListCount(h);
        for (uint32_t i = 0; i < count && i < 512; ++i) {
            uint32_t n = RecordListItemSize(h, static_cast<int32_t>(i));
            if (n > 0) {
                volatile uint8_t sink = static_cast<uint8_t *>(RecordListItemPtr(h, static_cast<int32_t>(i)))[n - 1];
                (void)sink;
            }
        }
        Check(RecordListSwapToFile(h) == 1);
        Check(std::memcmp(KvlHandleData(h), data, size) == 0);
        // Back in memory form, the list takes edits.
        Check(RecordListSwapFromFile(h) == 1);
        RecordListSet(h, static_cast<int32_t>(count), "record", 6);
        RecordListCompact(h);
        Check(RecordListValidate(h) == 1);
    } else {
        Check(std::memcmp(KvlHandleData(h), data, size) == 0); // refused blocks stay untouched
    }
    HandleRelease(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    size_t blocks = KvlBlocksInUse();
    IndexedListCase(data, size, kIndexedListWordWidth16);
    IndexedListCase(data, size, 4);
    RecordListCase(data, size);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
