/*
 * Reads a package, a RIFF-style container whose form type is PCK2, one chunk after another.
 * PackageOpen checks the form and sets the bounds; each reading function then takes the next chunk
 * and hands on to the one after it through the position kept in PackageReader. When bytes are
 * still on their way the answer is kPackageNotYet, and the call can be repeated once more have
 * arrived. Compressed parts go through one bounded inflate loop, into a handle or out to a sink.
 * Separate functions feed the signed bytes to an RSA check and copy a single FILE chunk to disk.
 */
#include "zem/packages/package_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "pki/ber.h"
#include "pki/chooser.h"
#include "pki/glue.h"
#include "pki/objects.h"
#include "pki/rsa_keys.h"
#include "pki/signature.h"

#include "platform/stream_bytes.h"

namespace {

constexpr uint32_t kRiff = kPackageTag('R', 'I', 'F', 'F');
constexpr uint32_t kPck2 = kPackageTag('P', 'C', 'K', '2');
constexpr uint32_t kInfo = kPackageTag('I', 'N', 'F', 'O');
constexpr uint32_t kFlst = kPackageTag('F', 'L', 'S', 'T');
constexpr uint32_t kSign = kPackageTag('S', 'I', 'G', 'N');
constexpr uint32_t kCert = kPackageTag('C', 'E', 'R', 'T');
constexpr uint32_t kFile = kPackageTag('F', 'I', 'L', 'E');

// Numbers in a package are stored high byte first, unlike in ordinary RIFF files: 00 00 01 2C
// gives 300.
uint32_t GetBE32(const uint8_t *b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Reads n bytes at position at, all of which must have arrived and lie before limit.
int32_t ReadAt(PackageReader *r, uint64_t at, void *buffer, size_t n, uint64_t limit) {
    // Comparing n with limit - at, not at + n with limit, keeps a huge position from wrapping
    // around, and makes the sum on the next line fit too.
    if (at > limit || n > limit - at) return kPackagePastChunk;
    if (at + n > r->arrived) return static_cast<int32_t>(kPackageNotYet);
    KvlStreamClearError(r->stream);
    if (KvlStreamSeek(r->stream, at) != 0 || KvlStreamRead(r->stream, buffer, n) != 0) return kPackageTooLong;
    return 0;
}

uint64_t Position(PackageReader *r) { return KvlStreamTell(r->stream); }

// Expands stored bytes at the stream's position into out, which takes
// exactly expanded bytes (a part that gives more or fewer fails). The stored
// bytes must lie inside the current chunk.
template <typename Out> int32_t InflatePart(PackageReader *r, uint32_t stored, uint32_t expanded, Out &&out) {
    // The position must already stand on the first stored byte, where PackageFindChunk or the
    // previous part left it.
    uint64_t at = Position(r), limit = PackageChunkDataEnd(r);
    if (at > limit || stored > limit - at) return kPackageTooLong;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return static_cast<int32_t>(kPackageNoMemory);
    uint8_t in[16384], buffer[16384];
    // left counts stored bytes not yet read from the stream, produced the bytes given to out.
    // produced never passes expanded, so expanded - produced below cannot wrap.
    uint32_t left = stored, produced = 0;
    int32_t result = 0;
    int zr = Z_OK;
    while (result == 0 && zr != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (left == 0) {
                result = static_cast<int32_t>(kPackageInflateFailed); // the data ends before its stream does
                break;
            }
            uint32_t n = std::min<uint32_t>(left, sizeof in);
            if (KvlStreamRead(r->stream, in, n) != 0) {
                result = kPackageTooLong;
                break;
            }
            left -= n;
            z.next_in = in;
            z.avail_in = n;
        }
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        zr = inflate(&z, Z_NO_FLUSH);
        if (zr != Z_OK && zr != Z_STREAM_END) {
            result = static_cast<int32_t>(kPackageInflateFailed);
            break;
        }
        uint32_t got = static_cast<uint32_t>(sizeof buffer - z.avail_out);
        // Checked before out sees the bytes, so a receiver needs room for expanded bytes and no
        // more. With expanded at 20000, a first full round gives 16384 and the next may give at
        // most 3616.
        if (got > expanded - produced) {
            result = static_cast<int32_t>(kPackageInflateFailed); // more than it declares
            break;
        }
        if (got != 0 && (result = out(buffer, got)) != 0) break;
        produced += got;
        // No output although input is left means no progress; going on could loop for ever.
        if (zr == Z_OK && got == 0 && z.avail_in != 0) {
            result = static_cast<int32_t>(kPackageInflateFailed);
            break;
        }
    }
    inflateEnd(&z);
    // A stream that ends properly but gives too little is refused as well, so success means
    // exactly expanded bytes were delivered.
    if (result == 0 && produced != expanded) result = static_cast<int32_t>(kPackageInflateFailed);
    // The part is consumed as declared, whatever zlib made of it.
    if (result == 0) KvlStreamSeek(r->stream, at + stored);
    return result;
}

// A part expanded into a new handle of its declared size, up to cap.
int32_t InflateToHandle(PackageReader *r, uint32_t stored, uint32_t expanded, uint32_t cap, KvlHandle *handle) {
    *handle = nullptr;
    // The cap is tested before the handle is made, so a size declared in the package cannot by
    // itself cause a large allocation.
    if (expanded > cap) return static_cast<int32_t>(kPackageInflateFailed);
    KvlHandle h = KvlNewHandle(expanded);
    if (h == nullptr) return static_cast<int32_t>(kPackageNoMemory);
    auto *to = static_cast<uint8_t *>(KvlHandleData(h));
    uint32_t at = 0;
    // The copy needs no bounds check of its own: InflatePart refuses output beyond expanded, the
    // size of the handle, before it calls this.
    int32_t rc = InflatePart(r, stored, expanded, [&](const uint8_t *b, uint32_t n) {
        std::memcpy(to + at, b, n);
        at += n;
        return 0;
    });
    if (rc != 0) {
        KvlDisposeHandle(h);
        return rc;
    }
    *handle = h;
    // The caller owns the handle from here on; on every failure above it has been given null
    // instead.
    return 0;
}

bool ReservedDeviceName(const char *name, size_t length) {
    // Names a folder on some systems cannot hold as files, with or without an extension.
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    // The stem ends at the first dot, not the last, so "nul.tar.gz" has the stem "nul" and is
    // reserved.
    size_t stem = 0;
    while (stem < length && name[stem] != '.') ++stem;
    auto is = [&](const char *word) {
        size_t n = std::strlen(word);
        if (stem != n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(name[i])) != word[i]) return false;
        return true;
    };
    for (const char *d : kDevices)
        if (is(d)) return true;
    // Covers COM1 to COM9 and LPT1 to LPT9 in either case. "com1.txt" is refused, while "com0" and
    // "com10" pass, the latter because its stem has five characters.
    if (stem == 4 && std::isdigit(static_cast<unsigned char>(name[3])) && name[3] != '0') {
        char head[4] = {static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))),
                        static_cast<char>(std::toupper(static_cast<unsigned char>(name[1]))),
                        static_cast<char>(std::toupper(static_cast<unsigned char>(name[2]))), 0};
        if (std::strcmp(head, "COM") == 0 || std::strcmp(head, "LPT") == 0) return true;
    }
    return false;
}

} // namespace

// Accepts one plain path component: separators of several systems, colons and control characters
// are refused, so a name that passes cannot lead into another folder. Bytes from 0x80 up are
// allowed, which lets UTF-8 names through.
bool PackageFileNameSafe(const char *name, size_t length) {
    if (name == nullptr || length == 0 || length > kPackageMaxName) return false;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    // A trailing dot or space is dropped by some file systems, turning one name into another.
    if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
    return !ReservedDeviceName(name, length);
}

// Takes the whole stream as arrived. A caller whose data is still coming in must lower arrived
// afterwards, as PackageCopyFileChunk does.
void PackageReaderOnStream(PackageReader *reader, KvlStream *stream) {
    *reader = PackageReader{};
    reader->stream = stream;
    reader->size = KvlStreamSize(stream);
    reader->arrived = reader->size;
}

// The 8 bytes are the tag and size fields, which chunkSize does not count: a chunk at 12 with size
// 24 ends at 44. The pad byte after an odd size is not included.
uint64_t PackageChunkDataEnd(const PackageReader *reader) { return reader->chunk + 8 + reader->chunkSize; }

int32_t PackageOpen(PackageReader *r) {
    if (r == nullptr || r->stream == nullptr) return kPackageNotForm;
    // A size of 0 stands for a total not yet known, so the end stays open until the form's own
    // size field has been read.
    if (r->end == 0) r->end = r->size != 0 ? r->size : UINT64_MAX;
    uint8_t b[12];
    int32_t rc = ReadAt(r, 0, b, sizeof b, UINT64_MAX);
    if (rc == static_cast<int32_t>(kPackageNotYet)) return rc;
    if (rc != 0 || GetBE32(b) != kRiff) return kPackageNotForm;
    // The size field does not count the 8 bytes before the form type, so a field of 1000 puts the
    // end at 1008. The smaller bound wins, and a form that claims more than the stream holds
    // cannot raise it.
    r->end = std::min<uint64_t>(r->end, uint64_t{GetBE32(b + 4)} + 8);
    if (GetBE32(b + 8) != kPck2 || r->end < 12) return kPackageNotForm;
    // The form header is treated as a chunk at 0 with 4 data bytes, whose end is 12, the same
    // place where the first real chunk starts.
    r->next = 12;
    r->chunk = 0;
    r->chunkSize = 4;
    r->headerRead = false;
    return 0;
}

// Reads the next chunk's tag and size once; until SkipToChunkEnd clears headerRead, further calls
// keep the same chunk. The reader changes only after all checks pass, so a call that answered
// kPackageNotYet can simply be made again.
int32_t ReadChunkHeader(PackageReader *r) {
    if (r->headerRead) return 0;
    // Chunks start at even positions: after a chunk that ends at 45 the next header is at 46.
    uint64_t at = (r->next + 1) & ~uint64_t{1};
    uint8_t b[8];
    int32_t rc = ReadAt(r, at, b, sizeof b, r->end);
    if (rc == kPackagePastChunk) return kPackageTooLong;
    if (rc != 0) return rc;
    uint32_t size = GetBE32(b + 4);
    // ReadAt has shown that the 8 header bytes lie before end, so the subtraction cannot go below
    // zero.
    if (uint64_t{size} > r->end - at - 8) return kPackageTooLong;
    r->chunk = at;
    r->tag = GetBE32(b);
    r->chunkSize = size;
    r->headerRead = true;
    return 0;
}

// Looks at the next chunk alone and does not search further. With another tag it answers
// kPackageUnexpectedTag and keeps the chunk current, so the caller can ask again for a different
// tag. On success the words are in header and the stream stands just after the chunk's own header.
int32_t PackageFindChunk(PackageReader *r, uint32_t tag, uint32_t *header, uint32_t headerSize) {
    int32_t rc = ReadChunkHeader(r);
    if (rc != 0) return rc;
    uint64_t dataEnd = PackageChunkDataEnd(r);
    // Waits for the whole chunk, so later reads inside it do not stop halfway. Once arrived has
    // reached a known size, waiting would bring nothing more and the reading goes on.
    if (r->arrived < dataEnd && (r->size == 0 || r->arrived < r->size)) return static_cast<int32_t>(kPackageNotYet);
    if (r->tag != tag) return kPackageUnexpectedTag;
    uint32_t words = headerSize / 4;
    uint64_t at = r->chunk + 8;
    if (uint64_t{words} * 4 > r->chunkSize) return kPackageTooLong;
    for (uint32_t i = 0; i < words; ++i) {
        uint8_t b[4];
        rc = ReadAt(r, at + 4ull * i, b, 4, dataEnd);
        if (rc != 0) return rc == kPackagePastChunk ? kPackageTooLong : rc;
        header[i] = GetBE32(b);
    }
    if (words > 0) {
        // The first word is the header's own length in bytes. It may be longer than the part known
        // here: with headerSize 24 and a first word of 32, the 8 extra bytes are skipped. A
        // shorter one is refused, as the words read would then overlap the data.
        if (header[0] < headerSize) return kPackageTooLong;
        if (header[0] > r->chunkSize) return kPackagePastChunk;
        KvlStreamSeek(r->stream, at + header[0]);
    } else {
        KvlStreamSeek(r->stream, at);
    }
    return 0;
}

// Finishes the current chunk whatever part of it was read, which lets unused trailing data be
// ignored. Without this call the next PackageFindChunk would see the same chunk again.
int32_t SkipToChunkEnd(PackageReader *r) {
    uint64_t dataEnd = PackageChunkDataEnd(r);
    // A position beyond the chunk means that more was read than belongs to it; the reader then
    // stays on this chunk.
    if (Position(r) > dataEnd) return kPackagePastChunk;
    KvlStreamSeek(r->stream, dataEnd);
    r->next = dataEnd;
    r->headerRead = false;
    return 0;
}

int32_t PackageReadInfo(PackageReader *r, uint32_t header[6], KvlHandle *handle) {
    *handle = nullptr;
    int32_t rc = PackageFindChunk(r, kInfo, header, 24);
    if (rc != 0) return rc;
    if (header[1] != 3) return kPackageBadInfoVersion;
    // Word 4 is the expanded size and word 5 the stored size. An expanded size of 0 is a success
    // without text: the handle stays null, so callers must expect that.
    if (header[4] > 0 && (rc = InflateToHandle(r, header[5], header[4], kPackageMaxText, handle)) != 0) return rc;
    rc = SkipToChunkEnd(r);
    if (rc != 0) {
        KvlDisposeHandle(*handle);
        *handle = nullptr;
    }
    return rc;
}

// Each stored entry is a 4-byte word and two zero-terminated strings; header[1] says how many
// entries follow. The handle gets the strings alone, back to back with their zeros. An entry with
// "a.txt" and "b" takes 12 bytes in the package and 8 in the handle.
int32_t PackageReadFileList(PackageReader *r, uint32_t header[2], KvlHandle *handle) {
    *handle = nullptr;
    int32_t rc = PackageFindChunk(r, kFlst, header, 8);
    if (rc != 0) return rc;
    uint64_t at = Position(r), dataEnd = PackageChunkDataEnd(r);
    uint64_t length = dataEnd - at;
    if (header[1] > kPackageMaxFiles || length > kPackageMaxText) return kPackageListPastChunk;
    // The stored length is always enough, because the output loses 4 bytes for each entry and
    // gains none. The handle is cut to the real length at the end.
    KvlHandle h = KvlNewHandle(static_cast<size_t>(length));
    if (h == nullptr) return static_cast<int32_t>(kPackageNoMemory);
    auto *raw = static_cast<uint8_t *>(KvlNewPtr(static_cast<size_t>(length) + 1));
    if (raw == nullptr || ReadAt(r, at, raw, static_cast<size_t>(length), dataEnd) != 0) {
        KvlDisposePtr(raw);
        KvlDisposeHandle(h);
        return raw == nullptr ? static_cast<int32_t>(kPackageNoMemory) : kPackageListPastChunk;
    }
    auto *to = static_cast<uint8_t *>(KvlHandleData(h));
    size_t p = 0, out = 0;
    rc = 0;
    for (uint32_t i = 0; i < header[1] && rc == 0; ++i) {
        // p never passes length, so the difference does not wrap; fewer than 4 bytes cannot hold
        // the leading word.
        if (length - p < 4) {
            rc = kPackageListPastChunk;
            break;
        }
        p += 4; // a word the engine does not use
        for (int s = 0; s < 2 && rc == 0; ++s) {
            // The search stops at the end of the list. A zero found there also proves that the n +
            // 1 bytes copied below lie inside raw.
            const void *nul = std::memchr(raw + p, 0, static_cast<size_t>(length - p));
            if (nul == nullptr) {
                rc = kPackageListPastChunk;
                break;
            }
            size_t n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - (raw + p));
            // The file name rule applies to the first string of an entry; the second is copied as
            // it stands.
            if (s == 0 && !PackageFileNameSafe(reinterpret_cast<const char *>(raw + p), n)) rc = kPackageBadFileName;
            std::memcpy(to + out, raw + p, n + 1);
            out += n + 1;
            p += n + 1;
        }
    }
    KvlDisposePtr(raw);
    if (rc == 0) rc = SkipToChunkEnd(r);
    if (rc != 0 || !KvlSetHandleSize(h, out)) {
        KvlDisposeHandle(h);
        return rc != 0 ? rc : static_cast<int32_t>(kPackageNoMemory);
    }
    *handle = h;
    return 0;
}

int32_t PackageReadSignature(PackageReader *r, KvlHandle *handle) {
    *handle = nullptr;
    int32_t rc = PackageFindChunk(r, kSign, nullptr, 0);
    if (rc != 0) return rc;
    // Refused before anything is copied: no signature of ours is longer.
    if (r->chunkSize > kPackageMaxSignature) return kPackageTooLong;
    // PackageDigestBlocks can leave the signature out of the first block only, so one that ends
    // beyond that block could not be checked.
    if (PackageChunkDataEnd(r) > kPackageDigestBlock) return kPackageSignOutsideBlock;
    KvlHandle h = KvlNewHandle(r->chunkSize);
    if (h == nullptr) return static_cast<int32_t>(kPackageNoMemory);
    rc = ReadAt(r, r->chunk + 8, KvlHandleData(h), r->chunkSize, PackageChunkDataEnd(r));
    if (rc == 0) rc = SkipToChunkEnd(r);
    if (rc != 0) {
        KvlDisposeHandle(h);
        return rc;
    }
    *handle = h;
    return 0;
}

int32_t PackageReadCertificate(PackageReader *r, uint32_t header[3], KvlHandle *handle) {
    *handle = nullptr;
    int32_t rc = PackageFindChunk(r, kCert, header, 12);
    if (rc != 0) return rc;
    // Word 1 is the expanded size and word 2 the stored one. As with the INFO text, an expanded
    // size of 0 succeeds with a null handle.
    if (header[1] > 0 && (rc = InflateToHandle(r, header[2], header[1], kPackageMaxCertificate, handle)) != 0)
        return rc;
    rc = SkipToChunkEnd(r);
    if (rc != 0) {
        KvlDisposeHandle(*handle);
        *handle = nullptr;
    }
    return rc;
}

// Words 3 and 4 of the header are the expanded sizes of the two forks, words 5 and 6 their stored
// sizes. With write at 0 the header is filled in and the data skipped. After a failure the chunk
// is not finished, and what the sink already received is left for the caller to discard.
int32_t PackageWriteOutFiles(PackageReader *r, uint32_t header[7], const PackageFileSink *sink, int32_t write) {
    int32_t rc = PackageFindChunk(r, kFile, header, 28);
    if (rc != 0) return rc;
    if (write) {
        for (int32_t fork = 0; fork < 2 && rc == 0; ++fork) {
            uint32_t size = header[3 + fork], stored = header[5 + fork];
            // The sink is not told about an absent fork: neither begin nor write is called for it.
            if (size == 0) {
                // An absent fork takes no stored bytes either.
                if (stored != 0) rc = static_cast<int32_t>(kPackageInflateFailed);
                continue;
            }
            if (size > kPackageMaxFileFork) {
                rc = static_cast<int32_t>(kPackageInflateFailed);
                break;
            }
            if (sink == nullptr || (rc = sink->begin(sink->context, fork, size)) != 0) {
                if (rc == 0) rc = static_cast<int32_t>(kPackageNoMemory);
                break;
            }
            // InflatePart leaves the stream exactly stored bytes further on, which is where the
            // second fork's data begins.
            rc = InflatePart(r, stored, size,
                             [&](const uint8_t *b, uint32_t n) { return sink->write(sink->context, fork, b, n); });
        }
        if (rc != 0) return rc;
    }
    return SkipToChunkEnd(r);
}

// Gives take the bytes that the signature covers. start is the position of the first signature
// byte and end the one just after the last. The count passed to take can be one block or a long
// run of blocks, so take must not rely on a fixed size.
int32_t PackageDigestBlocks(KvlStream *stream, uint32_t start, uint32_t end,
                            int32_t (*take)(void *context, const uint8_t *block, uint32_t n), void *context) {
    // The SIGN range must lie in the first block, or its bytes could not be
    // left out of it.
    if (start < 1 || end < start || end > kPackageDigestBlock) return kPackageSignOutsideBlock;
    // Cleared memory makes the unfilled rest of a short first block zero, so the result does not
    // depend on what the memory held.
    auto *block = static_cast<uint8_t *>(KvlNewPtrClear(kPackageDigestBlock));
    if (block == nullptr) return kPackageDigestMemory;
    KvlStreamClearError(stream);
    KvlStreamSeek(stream, 0);
    int32_t rc = 0;
    bool first = true, last = false;
    while (rc == 0 && !last) {
        size_t got = 0;
        int32_t e = 0;
        if (first) {
            // The block holds the bytes before start - 1, then those from end
            // on: the last byte of the SIGN size field and the signature are
            // left out. What the second read does not reach keeps what the
            // first put there.
            e = KvlStreamReadSome(stream, block, end, &got);
            // The two reads fill exactly one block. With start 108 and end 364, the first puts
            // bytes 0 to 363 in place and the second writes stream byte 364 onward from block
            // offset 107, over the signature.
            if (e == 0) e = KvlStreamReadSome(stream, block + start - 1, kPackageDigestBlock + 1 - start, &got);
            first = false;
        } else {
            // Bytes already in memory are taken where they are, all the full
            // blocks at once; the block keeps the last of them, as reading
            // them one by one would have left it for a short last block.
            size_t size = 0;
            const uint8_t *bytes = KvlStreamBytes(stream, &size);
            const uint64_t at = KvlStreamTell(stream);
            // Counts the full blocks from the current position, which after the first round need
            // not be a multiple of the block size.
            const uint64_t full = bytes != nullptr && at < size ? (size - at) / kPackageDigestBlock : 0;
            if (full > 1) {
                // The last full block is held back and read into block below. With five full
                // blocks and a short rest, four are taken in place, the fifth goes through block,
                // and the rest then overwrites only its beginning.
                const uint64_t run = (full - 1) * kPackageDigestBlock;
                // take receives its count as 32 bits, so a longer run is handed over in pieces of
                // at most 1 GiB.
                constexpr uint64_t kMostAtOnce = uint64_t{1} << 30;
                for (uint64_t done = 0; rc == 0 && done < run; done += kMostAtOnce)
                    rc = take(context, bytes + at + done, static_cast<uint32_t>(std::min(run - done, kMostAtOnce)));
                if (rc != 0) break;
                KvlStreamSeek(stream, at + run);
            }
            e = KvlStreamReadSome(stream, block, kPackageDigestBlock, &got);
        }
        // The end of the stream finishes the loop but not this round: the block is still taken,
        // however few bytes the read brought.
        if (e == kKvlEofErr) {
            last = true;
        } else if (e != 0) {
            rc = e;
            break;
        }
        // A short last block carries what the block held before: the format
        // signs full blocks.
        rc = take(context, block, kPackageDigestBlock);
    }
    PkiZero(block, kPackageDigestBlock);
    KvlDisposePtr(block);
    return rc;
}

namespace {
int32_t TakeForVerify(void *context, const uint8_t *block, uint32_t n) {
    return VerifyUpdate(static_cast<AlgorithmObject *>(context), block, n, nullptr);
}
} // namespace

// Answers 0 when the SHA-1 RSA signature matches the stream without its signature range, under the
// given BER public key. Each step runs only if the ones before it succeeded, and both objects are
// destroyed on every path.
int32_t PackageDigest(KvlStream *stream, uint32_t start, uint32_t end, const uint8_t *signature,
                      uint32_t signatureLength, const uint8_t *key, uint32_t keyLength) {
    KeyObject *keyObject = nullptr;
    AlgorithmObject *alg = nullptr;
    BerItem item{key, keyLength};
    int32_t rc = KeyObjectNew(&keyObject);
    if (rc == 0) rc = KeyObjectSetInfo(keyObject, KeyInfoRsaPublicBer, &item);
    if (rc == 0) rc = AlgorithmObjectNew(&alg);
    if (rc == 0) rc = AlgorithmObjectSetInfo(alg, AlgInfoSha1RsaVerify, nullptr);
    if (rc == 0) rc = VerifyInit(alg, keyObject, kEngineVerifyChooser, nullptr);
    if (rc == 0) {
        int32_t loop = PackageDigestBlocks(stream, start, end, TakeForVerify, alg);
        // The final check runs after a stopped loop too, and decides.
        rc = VerifyFinal(alg, signature, signatureLength, nullptr, nullptr);
        // A good verdict does not hide a stopped loop. If both fail, the verdict's code is the one
        // returned.
        if (rc == 0 && loop != 0) rc = loop;
    }
    AlgorithmObjectDestroy(&alg);
    KeyObjectDestroy(&keyObject);
    return rc;
}

// ---- the services for Annexes ------------------------------------------------------------

int32_t ReadPackageChunkForAnnex(PackageReader *reader, uint32_t tag, uint32_t *header, uint32_t headerSize,
                                 KvlHandle *handle) {
    // The header sizes below are in bytes and match the words each reader fills in, such as 24 for
    // the six of INFO; a smaller array would be written past its end.
    if (reader == nullptr || handle == nullptr) return static_cast<int32_t>(kPackageNullArgument);
    *handle = nullptr;
    switch (tag) {
    case kRiff: return PackageOpen(reader);
    case kInfo:
        if (header == nullptr || headerSize < 24) return static_cast<int32_t>(kPackageBadArgument);
        return PackageReadInfo(reader, header, handle);
    case kFlst:
        if (header == nullptr || headerSize < 8) return static_cast<int32_t>(kPackageBadArgument);
        return PackageReadFileList(reader, header, handle);
    case kSign: return PackageReadSignature(reader, handle);
    case kCert:
        if (header == nullptr || headerSize < 12) return static_cast<int32_t>(kPackageBadArgument);
        return PackageReadCertificate(reader, header, handle);
    // Any other tag, FILE included, answers 0 with a null handle and leaves the reader where it
    // is.
    default: return 0;
    }
}

namespace {

struct CopyOut {
    int fd = -1;
    bool failed = false;
};

// Nothing to prepare: PackageCopyFileChunk opens the temporary file before the first fork is
// announced.
int32_t CopyBegin(void *, int32_t, uint32_t) { return 0; }

int32_t CopyWrite(void *context, int32_t fork, const uint8_t *bytes, size_t n) {
    auto *out = static_cast<CopyOut *>(context);
    // Answering 0 lets the fork still be expanded, so damaged data in it fails the copy although
    // none of it is kept.
    if (fork != 0) return 0; // a resource fork has no place in a file here
    while (n > 0) {
        ssize_t w = write(out->fd, bytes, n);
        // write may take fewer bytes than asked, hence the loop. A result of 0 counts as a
        // failure, since repeating it might never end.
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            out->failed = true;
            return static_cast<int32_t>(kPackageCannotReplace);
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

} // namespace

// Copies the FILE chunk at the stream's position to path. The data goes to a temporary file that
// is renamed at the very end, so an existing file keeps its content if the copy fails. On
// kPackageNotYet the stream is put back to where it stood, and the same call can be made again
// later.
int32_t PackageCopyFileChunk(KvlStream *in, uint64_t arrived, uint64_t limit, const char *path) {
    if (in == nullptr || path == nullptr || path[0] == 0) return static_cast<int32_t>(kPackageNullArgument);
    const uint64_t start = KvlStreamTell(in);
    PackageReader r;
    PackageReaderOnStream(&r, in);
    r.arrived = std::min(arrived, r.size);
    r.end = limit;
    r.next = start;
    int32_t rc = ReadChunkHeader(&r);
    if (rc == static_cast<int32_t>(kPackageNotYet)) {
        // Fewer than 8 bytes of the header: nothing was taken.
        KvlStreamSeek(in, start);
        return rc;
    }
    if (rc != 0) return kPackageChunkPastLimit;
    if (r.tag != kFile) return kPackageChunkNotFile;
    if (r.arrived < PackageChunkDataEnd(&r)) {
        KvlStreamSeek(in, start);
        return static_cast<int32_t>(kPackageNotYet);
    }
    uint32_t header[7] = {};
    rc = PackageFindChunk(&r, kFile, header, 28);
    // Stricter than PackageFindChunk, which accepts a longer header: here it must be exactly 28
    // bytes.
    if (rc != 0 || header[0] != 28) return rc == kPackageTooLong || header[0] != 28 ? kPackageChunkBadFileHeader : rc;
    // Back to the chunk: PackageWriteOutFiles reads its header once more.
    r.headerRead = false;
    r.next = r.chunk;

    const std::string target = path;
    const size_t slash = target.rfind('/');
    // The temporary file sits in the target's own folder, because rename cannot cross file
    // systems. "a/b.txt" is written as "a/.b.txt.partial", and a plain "b.txt" as
    // ".b.txt.partial".
    const std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                             target.substr(slash == std::string::npos ? 0 : slash + 1) + ".partial";
    struct stat st;
    // lstat does not follow links, so a link at the target is refused like a folder or device. A
    // target that does not exist yet is fine.
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return static_cast<int32_t>(kPackageCannotReplace);
    // Removes what an interrupted copy may have left; otherwise O_EXCL would make the open fail
    // each time.
    unlink(temp.c_str());
    CopyOut out;
    out.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out.fd < 0) return static_cast<int32_t>(kPackageCannotReplace);
    PackageFileSink sink{CopyBegin, CopyWrite, &out};
    rc = PackageWriteOutFiles(&r, header, &sink, 1);
    // close comes first in the condition so that the descriptor is released after a failure too.
    // Its result counts because some file systems report a write error only then.
    if (close(out.fd) != 0 && rc == 0) rc = static_cast<int32_t>(kPackageCannotReplace);
    if (rc == 0 && out.failed) rc = static_cast<int32_t>(kPackageCannotReplace);
    if (rc == 0 && rename(temp.c_str(), target.c_str()) != 0) rc = static_cast<int32_t>(kPackageCannotReplace);
    if (rc != 0) {
        unlink(temp.c_str());
        return rc;
    }
    return 0;
}
