/*
 * Builds chunk bodies from small pieces: integers become big-endian bytes, Cat joins them, and
 * Counted texts become items of a StoredList. StreamOver then lets a reader consume the result
 * without copying it. TestSession supplies the session records such readers expect and owns only
 * the cast-library list.
 */
#include "movie_chunks_fixture.h"

#include "platform/list.h"

Bytes BE16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

Bytes BE32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Length byte 255 is a marker, not a count: 300 characters give 255, the text and a NUL, even with
// `nul` false.
Bytes Counted(const std::string &text, bool nul) {
    Bytes out;
    out.push_back(static_cast<uint8_t>(text.size() >= 255 ? 255 : text.size()));
    for (char c : text) out.push_back(static_cast<uint8_t>(c));
    if (nul || text.size() >= 255) out.push_back(0);
    return out;
}

// The size word counts itself: four 2-byte words give 12. Offsets are running ends, so items of 3
// and 2 bytes store 0, 3, 5.
Bytes StoredList(const std::vector<uint32_t> &ownerWords, int width, const std::vector<Bytes> &items) {
    Bytes out = BE32(static_cast<uint32_t>(4 + ownerWords.size() * width));
    for (uint32_t w : ownerWords) {
        Bytes b = width == 2 ? BE16(w) : BE32(w);
        out.insert(out.end(), b.begin(), b.end());
    }
    Bytes count = BE16(static_cast<uint32_t>(items.size()));
    out.insert(out.end(), count.begin(), count.end());
    uint32_t at = 0;
    Bytes offsets = BE32(0);
    Bytes data;
    for (const Bytes &item : items) {
        at += static_cast<uint32_t>(item.size());
        Bytes o = BE32(at);
        offsets.insert(offsets.end(), o.begin(), o.end());
        data.insert(data.end(), item.begin(), item.end());
    }
    out.insert(out.end(), offsets.begin(), offsets.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

KvlStream *StreamOver(const Bytes &b) { return KvlStreamOnBuffer(b.empty() ? nullptr : b.data(), b.size()); }

TestSession::TestSession(bool safePlayer) {
    // Entry 0 is null, so real casts start at index 1.
    es.castLibs = KvlListNew(sizeof(void *));
    KvlListAppendPtr(es.castLibs, nullptr);
    es.session = &ps;
    es.hooks = &hooks;
    ps.word[PS_ENGINE_SESSION] = reinterpret_cast<SnvWord>(&es);
    ps.word[PS_SAFE_PLAYER] = safePlayer ? 1 : 0;
}

TestSession::~TestSession() { KvlListDispose(es.castLibs); }
