// Chunk bodies of the movie-level and per-cast readers, laid out byte by
// byte for their tests: big-endian fields, stored indexed lists and counted
// texts; and a session record with a cast-library list, as readers that make
// cast libraries need one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/engine.h"

#include "chunk_fixture.h"
#include "platform/stream.h"

Bytes BE16(uint32_t v);
Bytes BE32(uint32_t v);
Bytes Cat(std::initializer_list<Bytes> parts);
// A counted text: length byte (255 and a NUL for long texts), characters,
// and a NUL when `nul` is set.
Bytes Counted(const std::string &text, bool nul);
// A stored indexed list: header size, owner words of the given width (2 or
// 4), a 16-bit count, count + 1 offsets and the items.
Bytes StoredList(const std::vector<uint32_t> &ownerWords, int width, const std::vector<Bytes> &items);

// A read-only stream over the bytes (which must outlive it).
KvlStream *StreamOver(const Bytes &b);
// Runs `read(stream, length)` over a stream on the body.
template <typename Read> int32_t ReadWith(const Bytes &body, Read &&read) {
    KvlStream *s = StreamOver(body);
    int32_t r = read(s, static_cast<uint32_t>(body.size()));
    KvlStreamClose(s);
    return r;
}
// Writes through `write` into a new handle and gives the bytes; the length
// the writer reports must match what it wrote.
template <typename Write> Bytes WrittenBy(Write &&write) {
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    uint32_t length = 0xDEAD;
    int32_t ok = write(s, &length);
    Bytes out = HandleBytes(h);
    KvlStreamClose(s);
    KvlDisposeHandle(h);
    if (ok != 1 || length != out.size()) out.insert(out.begin(), {'F', 'A', 'I', 'L'});
    return out;
}

// An engine session with its cast-library list (entry 0 null), and
// optionally a playback session with the safe-player flag.
struct TestSession {
    EngineSession es{};
    PlaybackSession ps{};
    PlayerHooks hooks{};
    explicit TestSession(bool safePlayer = false);
    ~TestSession();
};
