// The reader of Annex package files, over a stream that may still be
// arriving.
//
// A package is a RIFF form of type PCK2 (every number big-endian) whose
// chunks come in the order INFO, FLST, SIGN, CERT, then one FILE per listed
// file. A chunk is u32 tag, u32 size N, N bytes and a pad byte when N is odd.
// Every chunk but SIGN starts with a header of u32 words whose first word is
// the header's own length; words a reader does not know are skipped.
//
//   INFO  [24, version 3, -, -, expanded, stored]  zlib text: NUL-terminated strings
//   FLST  [8, file count]                          per file: u32, name NUL, version NUL
//   SIGN  (no header)                               the raw signature, at most 1,024 bytes
//   CERT  [12, expanded, stored]                    zlib DER of a certificates-only message
//   FILE  [28, type, creator, data size, resource size, stored data, stored resource]
//
// The reader only ever reads bytes that have arrived: while a chunk is not
// all there it answers kPackageNotYet and may be called again for the same
// chunk. Everything a package declares is held to what contains it: a chunk
// to the form, a header to its chunk, a list's strings to the list, a
// compressed part to its chunk, and what it expands to to the size it
// declares and to a fixed cap, so that a small package cannot make the
// reader allocate or write without end. File names must be plain base names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"
#include "platform/stream.h"

enum : int32_t {
    kPackageNotForm = -1, // not a RIFF form of type PCK2
    kPackageUnexpectedTag = -2,
    kPackageTooLong = -3, // a header or chunk longer than what contains it
    kPackageBadInfoVersion = -4,
    kPackagePastChunk = -5,
    kPackageListPastChunk = -6,
    kPackageBadFileName = -7, // a listed name is not a plain base name
};
enum : uint32_t {
    kPackageNotYet = 0x800412e0u, // data not yet arrived: call again
    kPackageNoMemory = 0x80040002u,
    kPackageInflateFailed = 0x80040014u, // corrupt data, or more than it declares
};
// Signature codes.
enum : int32_t {
    kPackageNoCertificate = 274,
    kPackageSignatureFailed = 293,
    kPackageChainNotVerified = 324,
    kPackageDigestMemory = 518,
    kPackageSignOutsideBlock = 524,
    kPackageFieldTooLong = 528,
    kPackageNoSuchField = 999,
};

constexpr uint32_t kPackageTag(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

enum : uint32_t {
    kPackageDigestBlock = 4096,
    kPackageMaxSignature = 1024,
    kPackageMaxText = 1u << 20, // INFO text and the file list
    kPackageMaxCertificate = 4u << 20,
    kPackageMaxFileFork = 256u << 20, // one fork of one file
    kPackageMaxFiles = 4096,
    kPackageMaxName = 255,
};

struct PackageReader {
    KvlStream *stream = nullptr; // read through; the reader seeks it
    uint64_t arrived = 0;        // bytes that have arrived; nothing past it is read
    uint64_t size = 0;           // the whole stream's size when known, else 0
    uint64_t end = 0;            // where the form ends
    uint64_t next = 0;           // where the next chunk header lies
    uint64_t chunk = 0;          // the current chunk's header position
    uint32_t tag = 0;
    uint32_t chunkSize = 0;
    bool headerRead = false;
};

// The reader over bytes that have all arrived.
void PackageReaderOnStream(PackageReader *reader, KvlStream *stream);

int32_t PackageOpen(PackageReader *reader);
int32_t ReadChunkHeader(PackageReader *reader);
// The next chunk, which must carry tag, its whole data arrived; its first
// headerSize / 4 words go to header (native order) and the position is left
// after the declared header.
int32_t PackageFindChunk(PackageReader *reader, uint32_t tag, uint32_t *header, uint32_t headerSize);
int32_t SkipToChunkEnd(PackageReader *reader);
uint64_t PackageChunkDataEnd(const PackageReader *reader);

// handle: the description text, its strings one after another (null when
// the chunk declares none).
int32_t PackageReadInfo(PackageReader *reader, uint32_t header[6], KvlHandle *handle);
// handle: per file its name and its version, each NUL-terminated. Every name
// is checked to be a plain base name.
int32_t PackageReadFileList(PackageReader *reader, uint32_t header[2], KvlHandle *handle);
int32_t PackageReadSignature(PackageReader *reader, KvlHandle *handle);
int32_t PackageReadCertificate(PackageReader *reader, uint32_t header[3], KvlHandle *handle);

// Where the bytes of a FILE chunk go. fork 0 is the data fork, 1 the
// resource fork; begin is called once per present fork before its bytes.
struct PackageFileSink {
    int32_t (*begin)(void *context, int32_t fork, uint32_t size);
    int32_t (*write)(void *context, int32_t fork, const uint8_t *bytes, size_t n);
    void *context;
};
// The next FILE chunk: skipped when write is 0, else its forks expanded into
// the sink, each exactly the size it declares.
int32_t PackageWriteOutFiles(PackageReader *reader, uint32_t header[7], const PackageFileSink *sink, int32_t write);

// Whether a listed file name may be written into a folder as it is: a plain
// base name, no separators, no "." or "..", no drive or device name, no
// control characters, at most 255 bytes.
bool PackageFileNameSafe(const char *name, size_t length);

// Hands the bytes that the signature covers to take, in 4,096-byte blocks,
// for the SIGN data range [start, end): see PackageDigest. Answers 0, the
// stream's error, 524 for a range outside the first block, or what take
// answered when it was not 0.
int32_t PackageDigestBlocks(KvlStream *stream, uint32_t start, uint32_t end,
                            int32_t (*take)(void *context, const uint8_t *block, uint32_t n), void *context);
// 0 when signature (SHA-1 with RSA) matches the package under the key (a DER
// SubjectPublicKeyInfo).
int32_t PackageDigest(KvlStream *stream, uint32_t start, uint32_t end, const uint8_t *signature,
                      uint32_t signatureLength, const uint8_t *key, uint32_t keyLength);

// ---- the services that let Annexes read packages themselves ----------------------------

enum : int32_t {
    kPackageChunkNotFile = 201,       // the next chunk is not a FILE chunk
    kPackageChunkPastLimit = 208,     // the chunk reaches past the limit it was given
    kPackageChunkBadFileHeader = 210, // a FILE header that does not declare its 28 bytes
};
enum : uint32_t {
    kPackageBadArgument = 0x80040001u,
    kPackageNullArgument = 0x80040004u,
    kPackageCannotReplace = 0x80040386u, // the file exists and cannot be replaced
};

// One chunk by its tag, for an Annex walking a package: RIFF opens the
// form; INFO (headerSize at least 24), FLST (8), SIGN and CERT (12) read as
// the check reads them, into *handle; a smaller header gives
// kPackageBadArgument; any other tag answers 0 and reads nothing.
int32_t ReadPackageChunkForAnnex(PackageReader *reader, uint32_t tag, uint32_t *header, uint32_t headerSize,
                                 KvlHandle *handle);

// Copies the FILE chunk that starts at the stream's position (rounded up to
// an even offset) into the file at path: its data fork expanded, written to
// a temporary name beside it and put in place only when whole, so that a
// failure leaves an existing file as it was. Only the first arrived bytes of
// the stream are read, and nothing at or past limit. Answers 0 with the
// stream after the chunk; kPackageNotYet while the chunk has not all
// arrived (the stream left where it was, to be called again); 201, 208 or
// 210 for a chunk that is not a good FILE chunk inside the limit;
// kPackageCannotReplace when the file cannot be written there; a reader or
// inflation code for damaged data.
int32_t PackageCopyFileChunk(KvlStream *in, uint64_t arrived, uint64_t limit, const char *path);
