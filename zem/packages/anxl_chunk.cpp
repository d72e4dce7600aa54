/*
 * Keeps the Annexes a movie requires as a growing array of entry handles, and moves that array to
 * and from its chunk in a stream. Getters and setters reach an entry through RequiredAnnexEntry,
 * which hands out only blocks whose header looks right, then either touch the flag word and GUID
 * in the fixed header or search the items by tag. The array owns its entries, so a handle that a
 * change replaces must be written back to its slot. Reading and writing the chunk recode the item
 * texts, so callers see platform text.
 */
#include "zem/packages/anxl_chunk.h"

#include <algorithm>
#include <cstring>

#include "chunkfile/charset.h"
#include "core/base/grow_array.h"
#include "core/base/indexed_list.h"

namespace {

// GrowArray layout: the version word sits in the owner fields after the
// array's own header.
constexpr int32_t kVersionAt = 32;
// The first element follows the version word directly: 32 + 4 = 36. That offset need not suit a
// pointer's alignment, so handles are copied in and out with memcpy.
constexpr int32_t kDataOffset = 36;
constexpr int32_t kElement = static_cast<int32_t>(sizeof(KvlHandle));
// The entry header holds its size word at 0, the flag word at 4 and the GUID at 8 to 23. The flag
// word also carries two file counts: bits 16 to 23 for platform 2 and bits 24 to 31 for platform
// 5.
constexpr int32_t kFlagAt = 4, kGuidAt = 8;
constexpr uint32_t kMaxText = 1u << 16; // an item text this long is not a name or a location

uint32_t Get32(const uint8_t *b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b + at, 4);
    return v;
}
void Set32(uint8_t *b, size_t at, uint32_t v) { std::memcpy(b + at, &v, 4); }

// The 8 bytes beyond the header leave room for the word before the offset table and for its first
// offset, which an entry without items has too.
bool IsEntry(KvlHandle e) {
    return e != nullptr && KvlGetHandleSize(e) >= kAnxlEntryHeader + 8 &&
           Get32(static_cast<const uint8_t *>(KvlHandleData(e)), 0) == kAnxlEntryHeader;
}

uint32_t FlagWord(KvlHandle e) { return Get32(static_cast<const uint8_t *>(KvlHandleData(e)), kFlagAt); }
void SetFlagWord(KvlHandle e, uint32_t v) { Set32(static_cast<uint8_t *>(KvlHandleData(e)), kFlagAt, v); }

// Item i of an entry, checked against the block: start inside the block and length.
const uint8_t *ItemAt(KvlHandle e, int32_t i, size_t *length) {
    *length = 0;
    int32_t count = IndexedListCount(e);
    if (i < 0 || i >= count) return nullptr;
    const uint8_t *b = static_cast<const uint8_t *>(KvlHandleData(e));
    size_t size = KvlGetHandleSize(e);
    uint32_t header = Get32(b, 0);
    size_t offsets = size_t{header} + 4;
    // There is one offset more than there are items, so item i ends where item i + 1 starts. With
    // a 24-byte header and 2 items the offsets start at 28 and the data at 28 + 4 * 3 = 40;
    // offsets 0 and 7 then put item 0 at bytes 40 to 46.
    size_t data = offsets + 4ull * (static_cast<uint32_t>(count) + 1);
    uint32_t a = Get32(b, offsets + 4ull * i), z = Get32(b, offsets + 4ull * (i + 1));
    // Offsets count from the data area. An equal pair is an empty item: it comes back as a
    // non-null pointer with length 0, which SetRequiredListValue relies on to find a slot it can
    // reuse.
    if (a > z || data + z > size) return nullptr;
    *length = z - a;
    return b + data + a;
}

// The text of an item: its start and length, or false when the item is too
// short for what its length byte claims or its long text has no NUL.
bool ItemText(const uint8_t *item, size_t length, const char **text, size_t *n) {
    if (length < 3) return false;
    // A counted text of 5 characters needs an item of at least 8 bytes; its NUL is not required
    // here.
    if (item[2] != 255) {
        if (3u + item[2] > length) return false;
        *n = item[2];
    } else {
        // The search stops at the item's end, so a long text cannot run on into the next item.
        const void *nul = std::memchr(item + 3, 0, length - 3);
        if (nul == nullptr) return false;
        *n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - (item + 3));
    }
    *text = reinterpret_cast<const char *>(item + 3);
    return true;
}

// Index of the first item with tag and (when matchSub) sub-tag, or -1.
int32_t FindItem(KvlHandle e, int32_t tag, int32_t sub, bool matchSub) {
    int32_t count = IndexedListCount(e);
    for (int32_t i = 0; i < count; ++i) {
        size_t length;
        const uint8_t *item = ItemAt(e, i, &length);
        // Malformed items, and emptied ones too short to hold a tag and sub-tag, are passed over
        // without ending the search.
        if (item == nullptr || length < 2 || item[0] != tag) continue;
        if (!matchSub || item[1] == sub) return i;
    }
    return -1;
}

// Copies the item's text as a C string; false when missing, malformed or too long.
bool CopyItemText(KvlHandle e, int32_t i, char *buffer, size_t size, int32_t *subTag) {
    size_t length, n;
    const char *text;
    const uint8_t *item = ItemAt(e, i, &length);
    // size is tested before size - 1 is formed, which would wrap for 0. A text of 10 characters
    // needs 11 bytes; a longer one is refused, not cut, and leaves the buffer as it was, so the
    // callers clear it themselves.
    if (item == nullptr || !ItemText(item, length, &text, &n) || size == 0 || n > size - 1) return false;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    if (subTag != nullptr) *subTag = item[1];
    return true;
}

// Recodes every item text of an entry in place between the platform and Mac sets.
void ConvertEntryTexts(KvlHandle e, bool toMac) {
    // Neither the length byte nor the offsets are adjusted, so the recoding has to keep the number
    // of bytes. The range passed on includes the closing NUL.
    int32_t count = IndexedListCount(e);
    for (int32_t i = 0; i < count; ++i) {
        size_t length;
        auto *item = const_cast<uint8_t *>(ItemAt(e, i, &length));
        if (item == nullptr || length <= 3) continue;
        char *text = reinterpret_cast<char *>(item + 3);
        if (toMac) ConvertTextToMac(nullptr, text, length - 3);
        else ConvertTextFromMac(nullptr, text, length - 3);
    }
}

KvlHandle NewEntry() {
    KvlHandle e = IndexedListNew(kAnxlEntryHeader);
    return e;
}

// Each flag selector is also the mask of its bit in the flag word. All five lie below bit 16,
// clear of the file counts.
bool FlagSelector(int32_t s) { return s == 2 || s == 16 || s == 32 || s == 256 || s == 512; }

// GetFileItem admits only platforms 2 and 5, so the last value is not reached from there.
int32_t PlatformBase(int32_t platform) { return platform == 2 ? 33 : platform == 5 ? 65 : 200; }

} // namespace

KvlHandle NewRequiredAnnexList(int32_t capacity, uint32_t version) {
    // An empty list still gets room for one element.
    KvlHandle list = GrowArrayNew(kDataOffset + kElement, kDataOffset, kElement, std::max(capacity, 1));
    if (list != nullptr) Set32(static_cast<uint8_t *>(KvlHandleData(list)), kVersionAt, version);
    return list;
}

int32_t RequiredAnnexCount(KvlHandle list) { return list != nullptr ? static_cast<int32_t>(GrowArrayCount(list)) : 0; }

uint32_t RequiredAnnexVersion(KvlHandle list) {
    return list != nullptr ? Get32(static_cast<const uint8_t *>(KvlHandleData(list)), kVersionAt) : 0;
}

KvlHandle RequiredAnnexEntry(KvlHandle list, int32_t n) {
    void *at = GrowArrayAt(list, n);
    if (at == nullptr) return nullptr;
    KvlHandle e;
    std::memcpy(&e, at, sizeof e);
    // A null slot and a block with a wrong header look the same to callers as an index that does
    // not exist.
    return IsEntry(e) ? e : nullptr;
}

void FreeRequiredAnnexList(KvlHandle *list) {
    if (list == nullptr || *list == nullptr) return;
    int32_t count = RequiredAnnexCount(*list);
    for (int32_t i = 0; i < count; ++i) {
        KvlHandle e;
        // The slot is read directly, because RequiredAnnexEntry would hide an entry that fails its
        // check and leave it undisposed.
        std::memcpy(&e, GrowArrayAt(*list, i), sizeof e);
        IndexedListDispose(&e);
    }
    KvlDisposeHandle(*list);
    *list = nullptr;
}

uint32_t CopyRequiredAnnexList(KvlHandle source, KvlHandle *list, int32_t *count) {
    if (list == nullptr) return kAnxlNullArgument;
    *list = nullptr;
    int32_t n = RequiredAnnexCount(source);
    KvlHandle copy =
        NewRequiredAnnexList(n, source != nullptr ? RequiredAnnexVersion(source) : uint32_t{kAnxlListVersion});
    if (copy == nullptr) return kAnxlNoMemory;
    for (int32_t i = 0; i < n; ++i) {
        KvlHandle e;
        std::memcpy(&e, GrowArrayAt(source, i), sizeof e);
        // A null slot is copied as a null slot, so entries keep their index in the copy.
        KvlHandle d = e != nullptr ? KvlDuplicateHandle(e) : nullptr;
        if ((e != nullptr && d == nullptr) || GrowArrayAppend(copy, &d) < 0) {
            // The duplicate has not joined the copy yet, so it is disposed on its own before the
            // entries already appended go with the list.
            IndexedListDispose(&d);
            FreeRequiredAnnexList(&copy);
            return kAnxlNoMemory;
        }
    }
    *list = copy;
    if (count != nullptr) *count = n;
    return kAnxlOk;
}

uint32_t GetRequiredListValue(KvlHandle list, int32_t n, int32_t selector, int32_t sub, void *out, int32_t outSize,
                              int32_t *kind) {
    if (list == nullptr || out == nullptr || outSize < 1) return kAnxlNullArgument;
    auto *o = static_cast<uint8_t *>(out);
    // The output starts out empty, so a caller that ignores the result of a failed text lookup
    // reads an empty string.
    o[0] = 0;
    if (kind != nullptr) *kind = 0;
    // These two values belong to the list, so they are answered before n is looked at.
    if (selector == kAnxlSelectorCount || selector == kAnxlSelectorVersion) {
        if (outSize < 4) return kAnxlNullArgument;
        uint32_t v = selector == kAnxlSelectorCount ? static_cast<uint32_t>(RequiredAnnexCount(list))
                                                    : RequiredAnnexVersion(list);
        std::memcpy(o, &v, 4);
        return kAnxlOk;
    }
    KvlHandle e = RequiredAnnexEntry(list, n);
    if (e == nullptr) return kAnxlBadIndex;
    if (FlagSelector(selector)) {
        o[0] = (FlagWord(e) & static_cast<uint32_t>(selector)) != 0 ? 1 : 0;
        return kAnxlOk;
    }
    if (selector == kAnxlSelectorGuid) {
        if (outSize < 16) return kAnxlNullArgument;
        std::memcpy(o, static_cast<const uint8_t *>(KvlHandleData(e)) + kGuidAt, 16);
        return kAnxlOk;
    }
    if (selector == kAnxlSelectorFileCount) {
        if (sub != 2 && sub != 5) return kAnxlBadIndex;
        // The cast keeps the low 8 bits of the shifted word: a flag word of 0x03020002 gives 2
        // files for platform 2 and 3 for platform 5.
        o[0] = static_cast<uint8_t>(FlagWord(e) >> (sub == 2 ? 16 : 24));
        return kAnxlOk;
    }
    // From here the selector is an item tag. A sub of 0 accepts any sub-tag, while 7, the kind
    // reported for a missing item, finds nothing. Tags that equal a selector handled above, such
    // as 2 or 16, cannot be read as texts.
    int32_t i = sub == 7 || selector < 0 || selector > 255 ? -1 : FindItem(e, selector, sub, sub != 0);
    int32_t subTag = 0;
    if (i < 0 || !CopyItemText(e, i, reinterpret_cast<char *>(o), static_cast<size_t>(outSize), &subTag)) {
        o[0] = 0;
        if (kind != nullptr) *kind = 7;
        return kAnxlNotFound;
    }
    if (kind != nullptr) *kind = subTag;
    return kAnxlOk;
}

uint32_t SetRequiredListValue(KvlHandle list, int32_t n, int32_t selector, int32_t sub, const void *value) {
    if (list == nullptr || value == nullptr) return kAnxlNullArgument;
    // The slot's address is kept because storing a text can replace the entry's handle. It stays
    // good until then, as nothing in between changes the array itself.
    void *slot = GrowArrayAt(list, n);
    KvlHandle e = RequiredAnnexEntry(list, n);
    if (e == nullptr) return kAnxlBadIndex;
    const auto *v = static_cast<const uint8_t *>(value);
    if (FlagSelector(selector)) {
        uint32_t f = FlagWord(e);
        SetFlagWord(e, v[0] != 0 ? f | static_cast<uint32_t>(selector) : f & ~static_cast<uint32_t>(selector));
        return kAnxlOk;
    }
    if (selector == kAnxlSelectorGuid) {
        std::memcpy(static_cast<uint8_t *>(KvlHandleData(e)) + kGuidAt, v, 16);
        return kAnxlOk;
    }
    if (selector == kAnxlSelectorCount || selector == kAnxlSelectorVersion) return kAnxlNotFound;
    if (selector == kAnxlSelectorFileCount) {
        if (sub != 2 && sub != 5) return kAnxlNotFound;
        int shift = sub == 2 ? 16 : 24;
        // Only the one count byte is replaced; the flags and the other platform's count stay. The
        // items that name the files are not touched, so the caller has to keep both in step.
        SetFlagWord(e, (FlagWord(e) & ~(0xFFu << shift)) | (uint32_t{v[0]} << shift));
        return kAnxlOk;
    }
    if (selector < 0 || selector > 255) return kAnxlNotFound;
    const uint8_t subTag = static_cast<uint8_t>(sub);
    const char *text = reinterpret_cast<const char *>(v);
    size_t length = strnlen(text, kMaxText);
    if (length >= kMaxText) return kAnxlNoMemory;
    // Unlike the getter, this matches the sub-tag exactly, so a sub of 0 changes only an item
    // whose sub-tag is 0.
    int32_t i = FindItem(e, selector, subTag, true);
    // Clearing a text that is not there adds no item. Clearing one that is there stores an empty
    // text under its tag.
    if (i < 0 && length == 0) return kAnxlOk;
    if (i < 0) {
        int32_t count = IndexedListCount(e);
        // A new text takes the first empty item if there is one, and otherwise goes after the
        // last.
        for (int32_t k = 0; k < count && i < 0; ++k) {
            size_t itemLength;
            if (ItemAt(e, k, &itemLength) != nullptr && itemLength == 0) i = k;
        }
        if (i < 0) i = count;
    }
    if (i >= kIndexedListMaxItems) return kAnxlNoMemory;
    // A long text keeps its NUL as its end; a short one is counted and keeps it too.
    size_t itemLength = length + 4;
    // The 4 extra bytes are tag, sub-tag, length byte and NUL. A text of 3 characters makes a
    // 7-byte item with length byte 3; one of 300 makes 304 bytes with length byte 255. A text of
    // exactly 255 already counts as long.
    auto *item = static_cast<uint8_t *>(KvlNewPtr(itemLength));
    if (item == nullptr) return kAnxlNoMemory;
    item[0] = static_cast<uint8_t>(selector);
    item[1] = subTag;
    item[2] = static_cast<uint8_t>(length < 255 ? length : 255);
    std::memcpy(item + 3, text, length);
    item[3 + length] = 0;
    KvlHandle grown = e;
    int32_t ok = IndexedListSetItem(&grown, static_cast<int16_t>(i), item, static_cast<int32_t>(itemLength));
    KvlDisposePtr(item);
    // The list must hold the new handle even when the call failed, or its slot would still name
    // the old block.
    if (grown != e) std::memcpy(slot, &grown, sizeof grown);
    return ok ? kAnxlOk : kAnxlNoMemory;
}

uint32_t RequiredAnnexListAccess(KvlHandle list, int32_t n, int32_t isSet, int32_t selector, int32_t sub, void *buffer,
                                 int32_t bufferSize, int32_t *kind) {
    if (list == nullptr || buffer == nullptr) return kAnxlNullArgument;
    return isSet ? SetRequiredListValue(list, n, selector, sub, buffer)
                 : GetRequiredListValue(list, n, selector, sub, buffer, bufferSize, kind);
}

uint32_t RemoveRequiredEntry(KvlHandle list, int32_t n) {
    void *slot = GrowArrayAt(list, n);
    if (slot == nullptr) return kAnxlBadIndex;
    KvlHandle e;
    // The slot is read without the entry check, so an entry that fails it can still be removed.
    std::memcpy(&e, slot, sizeof e);
    IndexedListDispose(&e);
    GrowArrayRemove(list, n);
    return kAnxlOk;
}

uint32_t AddRequiredEntry(KvlHandle list, int32_t *n) {
    if (list == nullptr || n == nullptr) return kAnxlNullArgument;
    KvlHandle e = NewEntry();
    int32_t at = e != nullptr ? GrowArrayAppend(list, &e) : -1;
    if (at < 0) {
        // The list owns the entry only once the append has succeeded; until then it is disposed
        // here, and *n is left alone.
        IndexedListDispose(&e);
        return kAnxlNoMemory;
    }
    *n = at;
    return kAnxlOk;
}

int32_t CountAnnexesToFetch(KvlHandle list) {
    int32_t found = 0;
    for (int32_t i = 0; i < kAnxlMaxScanned; ++i) {
        KvlHandle e = RequiredAnnexEntry(list, i);
        // The scan ends at the first index without a usable entry, so no separate count is needed.
        // IndexOfNthToFetch walks the same way, which keeps its numbering in line with this total.
        if (e == nullptr) break;
        if (FlagWord(e) & kAnxlFetchFlag) ++found;
    }
    return found;
}

int32_t IndexOfNthToFetch(KvlHandle list, int32_t n) {
    if (n < 1) return -1;
    for (int32_t i = 0; i < kAnxlMaxScanned; ++i) {
        KvlHandle e = RequiredAnnexEntry(list, i);
        if (e == nullptr) break;
        // n goes down only at entries with the fetch flag. With the flag on entries 1 and 4,
        // asking for n = 2 returns 4.
        if ((FlagWord(e) & kAnxlFetchFlag) && --n == 0) return i;
    }
    return -1;
}

int32_t GetEntryText(KvlHandle list, int32_t n, int32_t tag, char *buffer, int32_t size) {
    if (tag != 0 && tag != 1 && tag != 5 && tag != 7) return -2;
    if (buffer == nullptr || size < 1) return -1;
    buffer[0] = 0;
    KvlHandle e = RequiredAnnexEntry(list, n);
    int32_t i = e != nullptr ? FindItem(e, tag, 0, false) : -1;
    if (i < 0 || !CopyItemText(e, i, buffer, static_cast<size_t>(size), nullptr)) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

int32_t FileCountForPlatform(KvlHandle list, int32_t n, int32_t platform) {
    KvlHandle e = RequiredAnnexEntry(list, n);
    if (e == nullptr || (platform != 2 && platform != 5)) return 0;
    // The mask is needed for platform 2, whose shifted word still has platform 5's count above it.
    return static_cast<int32_t>((FlagWord(e) >> (platform == 2 ? 16 : 24)) & 0xFF);
}

int32_t GetFileItem(KvlHandle list, int32_t n, int32_t index, int32_t platform, int32_t kind, char *buffer,
                    int32_t size) {
    if ((platform != 2 && platform != 5) || (kind != 1 && kind != 2) || index < 1 || buffer == nullptr || size < 1)
        return -2;
    buffer[0] = 0;
    // A missing entry has a file count of 0, so it is turned away here and the entry fetched below
    // is not null.
    if (index > FileCountForPlatform(list, n, platform)) return -1;
    // The version of file 2 on platform 5 has tag 65 + 2 + 1 = 68. Platform 2 reaches tag 65 at
    // its file 17, so the search must match the sub-tag as well. Tags are one byte, hence the
    // limit of 255.
    int32_t tag = PlatformBase(platform) + 2 * (index - 1) + (kind - 1);
    if (tag > 255) return -1;
    KvlHandle e = RequiredAnnexEntry(list, n);
    int32_t i = FindItem(e, tag, platform, true);
    if (i < 0 || !CopyItemText(e, i, buffer, static_cast<size_t>(size), nullptr)) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

int32_t WriteRequiredAnnexChunk(KvlHandle list, KvlStream *stream, uint32_t *size) {
    uint32_t total = 0;
    if (size != nullptr) *size = 0;
    if (list == nullptr) return 1;
    int32_t count = RequiredAnnexCount(list), written = 0;
    for (int32_t i = 0; i < count; ++i)
        if (RequiredAnnexEntry(list, i) != nullptr) ++written;
    // The chunk has a single byte for this number, so it stops at 255.
    int32_t toFetch = std::min(CountAnnexesToFetch(list), 255);
    bool ok = true;
    // The fixed part takes 1 + 1 + 2 + 4 bytes. One entry of 60 bytes then brings the chunk to 8 +
    // 4 + 60 = 72.
    total = 8;
    if (stream != nullptr) {
        KvlStreamWriteU8(stream, kAnxlListVersion);
        KvlStreamWriteU8(stream, static_cast<uint8_t>(toFetch));
        KvlStreamWriteU16(stream, 0);
        KvlStreamWriteU32(stream, static_cast<uint32_t>(written));
        ok = KvlStreamError(stream) == 0;
    }
    for (int32_t i = 0; i < count && ok; ++i) {
        KvlHandle e = RequiredAnnexEntry(list, i);
        if (e == nullptr) continue;
        // The texts are recoded on a copy, so the movie's own list keeps platform text.
        KvlHandle copy = KvlDuplicateHandle(e);
        // The entry goes to memory first because its length word comes before it in the chunk.
        KvlHandle bytes = KvlNewHandle(0);
        KvlStream *memory = bytes != nullptr ? KvlStreamOnHandle(bytes, kKvlStreamReadWrite) : nullptr;
        uint32_t length = 0;
        if (copy != nullptr && memory != nullptr) {
            ConvertEntryTexts(copy, true);
            length = IndexedListWrite(copy, memory, 32);
        }
        if (memory != nullptr) KvlStreamClose(memory);
        // If either allocation failed, length is still 0, so the first test decides and the
        // handle's size is not asked for.
        if (length < kAnxlEntryHeader || KvlGetHandleSize(bytes) != length) {
            ok = false;
        } else {
            auto *b = static_cast<uint8_t *>(KvlHandleData(bytes));
            // Word mode does not store the GUID in standard order, so its 16 bytes are laid over
            // from the original entry.
            std::memcpy(b + kGuidAt, static_cast<const uint8_t *>(KvlHandleData(e)) + kGuidAt, 16);
            total += 4 + length;
            if (stream != nullptr) {
                KvlStreamWriteU32(stream, length);
                KvlStreamWrite(stream, b, length);
                ok = KvlStreamError(stream) == 0;
            }
        }
        IndexedListDispose(&copy);
        KvlDisposeHandle(bytes);
    }
    if (size != nullptr) *size = total;
    return ok ? 1 : 0;
}

int32_t ParseRequiredAnnexChunk(KvlStream *stream, int32_t onlyWhenToFetch, uint32_t size, KvlHandle *list,
                                int32_t *error) {
    int32_t ignored;
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (list == nullptr) return 0;
    *list = nullptr;
    if (stream == nullptr) {
        *error = kAnxlErrNoStream;
        return 0;
    }
    if (size == 0) return 1;
    if (size < 8) {
        *error = kAnxlErrRead;
        return 0;
    }
    uint64_t start = KvlStreamTell(stream);
    uint8_t version = KvlStreamReadU8(stream);
    uint8_t toFetch = KvlStreamReadU8(stream);
    KvlStreamReadU16(stream);
    uint32_t count = KvlStreamReadU32(stream);
    if (KvlStreamError(stream) != 0) {
        *error = kAnxlErrRead;
        return 0;
    }
    // The stream is left just after the 8-byte fixed part here, not at the end of the chunk.
    if (onlyWhenToFetch && toFetch == 0) return 1;
    // Every entry takes at least its length word, so the chunk bounds the count.
    count = std::min(count, (size - 8) / 4);
    // The first allocation is held to 1024 entries; a longer list grows as entries are appended.
    KvlHandle made = NewRequiredAnnexList(static_cast<int32_t>(std::min<uint32_t>(count, 1024)), version);
    if (made == nullptr) {
        *error = kAnxlErrMemory;
        return 0;
    }
    uint64_t end = start + size;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t at = KvlStreamTell(stream);
        // Running out of room for a length word, like a zero length below, ends the list without
        // an error and keeps the entries read so far.
        if (end - at < 4) break;
        uint32_t length = KvlStreamReadU32(stream);
        if (KvlStreamError(stream) != 0) {
            *error = kAnxlErrRead;
            break;
        }
        if (length < 1) break;
        uint64_t entryAt = at + 4;
        // At least 4 bytes were left at the length word, so entryAt is not past end and the
        // subtraction cannot wrap.
        if (length < kAnxlEntryHeader || length > end - entryAt) {
            *error = kAnxlErrBadEntry;
            break;
        }
        uint8_t guid[16];
        // The GUID is taken as raw bytes before the entry is read in word mode, and put back over
        // the result afterwards.
        KvlStreamSeek(stream, entryAt + kGuidAt);
        KvlStreamRead(stream, guid, 16);
        KvlStreamSeek(stream, entryAt);
        if (KvlStreamError(stream) != 0) {
            *error = kAnxlErrRead;
            break;
        }
        KvlHandle e = IndexedListRead(stream, length, 32);
        if (KvlStreamError(stream) != 0) {
            IndexedListDispose(&e);
            *error = kAnxlErrRead;
            break;
        }
        if (!IsEntry(e)) {
            IndexedListDispose(&e);
            *error = kAnxlErrBadEntry;
            break;
        }
        std::memcpy(static_cast<uint8_t *>(KvlHandleData(e)) + kGuidAt, guid, 16);
        ConvertEntryTexts(e, false);
        if (GrowArrayAppend(made, &e) < 0) {
            IndexedListDispose(&e);
            *error = kAnxlErrMemory;
            break;
        }
        // The next entry is found from the length word, however much of this one was consumed.
        KvlStreamSeek(stream, entryAt + length);
    }
    if (*error != 0) {
        // One bad entry discards the whole list; a partly read one is not handed out with an
        // error.
        FreeRequiredAnnexList(&made);
        return 0;
    }
    *list = made;
    return 1;
}
