// The check an Annex file passes before the library loader sees it. The
// loader maps a shared object's segments straight from the file, so a copy
// cut short kills the process (SIGBUS) at the first touch of a page past its
// end; it is no error the loader reports. A file is let through only when it
// is an ELF shared object of this machine (class, byte order, machine) and
// its header tables and every loadable segment lie inside it.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads `size` bytes at `offset` into `out`; false when they are not all there.
using AnnexElfRead = bool (*)(void *context, uint64_t offset, void *out, size_t size);

enum AnnexElfVerdict : int32_t {
    kAnnexElfLoadable = 0,
    kAnnexElfNotElf = 1,       // no ELF header, or a header cut short
    kAnnexElfOtherMachine = 2, // another class, byte order, machine or ELF version
    kAnnexElfNotShared = 3,    // an executable, object file or core, not a shared object
    kAnnexElfBadTables = 4,    // a header table that does not fit the file or its entry size
    kAnnexElfCutShort = 5,     // a loadable segment past the end of the file
};

// Checks an image of `fileSize` bytes that `read` reaches.
AnnexElfVerdict AnnexElfCheck(AnnexElfRead read, void *context, uint64_t fileSize);
// The same over bytes in memory.
AnnexElfVerdict AnnexElfCheckBytes(const uint8_t *bytes, size_t size);
// The same over a file; a file that cannot be opened or read is kAnnexElfNotElf.
AnnexElfVerdict AnnexElfCheckFile(const char *path);
