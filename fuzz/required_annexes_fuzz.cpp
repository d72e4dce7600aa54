// Reads arbitrary bytes as a movie's required-Annex chunk, both ways the
// reader is asked (every entry, and only when something is to be fetched).
// Whatever is accepted must answer every getter inside its buffers, write a
// chunk of the size it says, read that chunk back, and write it again to the
// same bytes; a copy and entry edits keep it a list; nothing leaks.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "zem/packages/anxl_chunk.h"

#include "fuzz_check.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

constexpr int32_t kEntriesLooked = 64;

std::vector<uint8_t> Write(KvlHandle list) {
    uint32_t size = 0;
    Check(WriteRequiredAnnexChunk(list, nullptr, &size) == 1);
    KvlHandle h = KvlNewHandle(0);
    Check(h != nullptr);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    Check(s != nullptr);
    uint32_t written = 0;
    Check(WriteRequiredAnnexChunk(list, s, &written) == 1);
    KvlStreamClose(s);
    Check(written == size && KvlGetHandleSize(h) == size);
    auto *b = static_cast<const uint8_t *>(KvlHandleData(h));
    std::vector<uint8_t> out(b, b + size);
    KvlDisposeHandle(h);
    return out;
}

KvlHandle Parse(const uint8_t *data, size_t size, int32_t onlyWhenToFetch, int32_t *error) {
    KvlStream *in = KvlStreamOnBuffer(data, size);
    if (in == nullptr) return nullptr;
    KvlHandle list = nullptr;
    *error = 0;
    int32_t ok = ParseRequiredAnnexChunk(in, onlyWhenToFetch, static_cast<uint32_t>(size), &list, error);
    KvlStreamClose(in);
    if (ok != 1) {
        Check(list == nullptr && *error != 0);
        return nullptr;
    }
    Check(*error == 0);
    return list;
}

// Every getter over the first entries, with buffers that fit and one that
// is too small; the answers stay in their documented ranges.
void Walk(KvlHandle list) {
    int32_t count = RequiredAnnexCount(list);
    Check(count >= 0);
    int32_t toFetch = CountAnnexesToFetch(list);
    Check(toFetch >= 0 && toFetch <= count);
    if (toFetch > 0) {
        int32_t first = IndexOfNthToFetch(list, 1);
        Check(first >= 0 && first < count);
    }
    Check(RequiredAnnexEntry(list, count) == nullptr && RequiredAnnexEntry(list, -1) == nullptr);
    char text[300];
    char tiny[2];
    for (int32_t n = 0; n < count && n < kEntriesLooked; ++n) { // entries count from 0
        Check(RequiredAnnexEntry(list, n) != nullptr);
        for (int32_t tag : {0, 1, 5, 7}) {
            int32_t r = GetEntryText(list, n, tag, text, sizeof text);
            Check(r == 0 || r == -1);
            if (r == 0) Check(std::memchr(text, 0, sizeof text) != nullptr);
            r = GetEntryText(list, n, tag, tiny, sizeof tiny);
            Check(r == 0 || r == -1);
        }
        for (int32_t platform : {2, 5}) {
            int32_t files = FileCountForPlatform(list, n, platform);
            for (int32_t f = 1; f <= files + 1 && f <= 8; ++f) {
                for (int32_t kind : {1, 2}) {
                    int32_t r = GetFileItem(list, n, f, platform, kind, text, sizeof text);
                    Check(r == 0 || r == -1);
                }
            }
        }
        uint8_t value[64];
        int32_t kind = 0;
        for (int32_t selector :
             std::initializer_list<int32_t>{kAnxlFetchFlag, kAnxlSelectorGuid, kAnxlSelectorCount,
                                            kAnxlSelectorFileCount, kAnxlSelectorVersion, 1, 5, 33, 65, 256}) {
            for (int32_t sub : {0, 2, 5}) {
                GetRequiredListValue(list, n, selector, sub, value, sizeof value, &kind);
                GetRequiredListValue(list, n, selector, sub, value, 1, &kind);
            }
        }
    }
}

void Case(const uint8_t *data, size_t size, int32_t onlyWhenToFetch) {
    int32_t error = 0;
    KvlHandle list = Parse(data, size, onlyWhenToFetch, &error);
    if (list == nullptr) return;
    Walk(list);

    // Written, read back and written again: the same bytes.
    std::vector<uint8_t> once = Write(list);
    KvlHandle again = Parse(once.data(), once.size(), 0, &error);
    Check(again != nullptr || once.size() <= 8);
    if (again != nullptr) {
        Check(RequiredAnnexCount(again) == RequiredAnnexCount(list));
        Check(Write(again) == once);
        FreeRequiredAnnexList(&again);
    }

    // A copy is a list of its own; edits to it leave the original alone.
    KvlHandle copy = nullptr;
    int32_t copied = -1;
    if (CopyRequiredAnnexList(list, &copy, &copied) == kAnxlOk) {
        Check(copied == RequiredAnnexCount(list));
        int32_t added = 0;
        if (AddRequiredEntry(copy, &added) == kAnxlOk) {
            Check(added == copied);
            Check(SetRequiredListValue(copy, added, kAnxlTagLocation, 0, "file:/added") == kAnxlOk);
        }
        if (copied > 0) Check(RemoveRequiredEntry(copy, 0) == kAnxlOk);
        Check(RemoveRequiredEntry(copy, RequiredAnnexCount(copy)) == kAnxlBadIndex);
        Walk(copy);
        Check(Write(list) == once);
        FreeRequiredAnnexList(&copy);
    }
    FreeRequiredAnnexList(&list);
    Check(list == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    size_t blocks = KvlBlocksInUse();
    Case(data, size, 0);
    Case(data, size, 1);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
