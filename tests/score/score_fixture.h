// Builders for score bodies written byte by byte: frame records, frame data
// with a header, and the stored (file-order) score list around items.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/base/handles.h"

#include "platform/memory.h"

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void Put32(Bytes &b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}

struct Entry {
    uint16_t offset;
    Bytes bytes;
};

// One frame record: length word, then {count, offset, bytes} entries.
inline Bytes Frame(std::initializer_list<Entry> entries) {
    Bytes body;
    for (const Entry &e : entries) {
        Put16(body, static_cast<uint32_t>(e.bytes.size()));
        Put16(body, e.offset);
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    Bytes r;
    Put16(r, static_cast<uint32_t>(body.size() + 2));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// Header and frame records. frameCount is written as given (old versions
// have it recounted on load).
inline Bytes FrameDataBytes(uint16_t version, uint16_t recordSize, uint16_t channels, uint32_t frameCount,
                            std::initializer_list<Bytes> frames) {
    Bytes records;
    for (const Bytes &f : frames) records.insert(records.end(), f.begin(), f.end());
    Bytes d;
    Put32(d, static_cast<uint32_t>(20 + records.size()));
    Put32(d, 20);
    Put32(d, frameCount);
    Put16(d, version);
    Put16(d, recordSize);
    Put16(d, 1006);
    Put16(d, channels);
    d.insert(d.end(), records.begin(), records.end());
    return d;
}

// The stored score list: total size, flags -3, table offset 12, count N,
// table capacity N + 1, data capacity, N + 1 offsets, then the items padded
// to 4 bytes. All words big-endian.
inline Bytes ListBytes(std::initializer_list<Bytes> items) {
    Bytes data;
    std::vector<uint32_t> offsets;
    for (const Bytes &item : items) {
        offsets.push_back(static_cast<uint32_t>(data.size()));
        data.insert(data.end(), item.begin(), item.end());
        while (data.size() % 4 != 0) data.push_back(0);
    }
    offsets.push_back(static_cast<uint32_t>(data.size()));
    data.insert(data.end(), 4, 0); // spare room: the data area is never full
    uint32_t n = static_cast<uint32_t>(items.size());
    uint32_t capacity = n + 1;
    Bytes b;
    Put32(b, static_cast<uint32_t>(12 + 12 + 4 * capacity + data.size()));
    Put32(b, 0xFFFFFFFDu);
    Put32(b, 12);
    Put32(b, n);
    Put32(b, capacity);
    Put32(b, static_cast<uint32_t>(data.size()));
    for (uint32_t o : offsets) Put32(b, o);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline KvlHandle ToHandle(const Bytes &b) {
    KvlHandle h = KvlNewHandle(b.size());
    if (!b.empty()) std::memcpy(KvlHandleData(h), b.data(), b.size());
    return h;
}

inline Bytes FromHandle(KvlHandle h) {
    const uint8_t *p = static_cast<const uint8_t *>(KvlHandleData(h));
    return Bytes(p, p + KvlGetHandleSize(h));
}
