/*
 * Decides whether an image is an ELF shared object of the machine this code is built for, with its
 * tables and loadable segments inside the file. AnnexElfCheck holds all the rules and reaches the
 * image only through a read callback, so memory and files share them: AnnexElfCheckBytes passes
 * ReadBytes, AnnexElfCheckFile passes ReadFile with an open descriptor. It goes from the header to
 * the section table and then the program headers, and the first rule broken gives the verdict.
 */
#include "platform/annex_elf.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t kMachine = EM_S390;
#else
#error "the machine code of this processor's shared objects is not known here"
#endif

// ElfW gives this machine's own class: 64-bit headers on a 64-bit build.
using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);
constexpr unsigned char kClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

// offset + count × size lies inside the file, without overflow.
bool TableFits(uint64_t offset, uint64_t count, uint64_t size, uint64_t fileSize) {
    if (offset > fileSize) return false;
    if (count == 0) return true;
    // Dividing avoids the product, which could wrap. In a file of 1000 bytes with offset 900, one
    // entry of 56 fits (56 <= 100), but two do not (56 > 50).
    return size <= (fileSize - offset) / count;
}

bool RangeFits(uint64_t offset, uint64_t size, uint64_t fileSize) {
    // The subtraction cannot wrap, because the first test has already put offset at or below
    // fileSize.
    return offset <= fileSize && size <= fileSize - offset;
}

struct Bytes {
    const uint8_t *data;
    size_t size;
};

bool ReadBytes(void *context, uint64_t offset, void *out, size_t size) {
    const auto *b = static_cast<const Bytes *>(context);
    if (!RangeFits(offset, size, b->size)) return false;
    std::memcpy(out, b->data + offset, size);
    return true;
}

bool ReadFile(void *context, uint64_t offset, void *out, size_t size) {
    const int fd = *static_cast<const int *>(context);
    auto *to = static_cast<uint8_t *>(out);
    while (size > 0) {
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = pread(fd, to, size, static_cast<off_t>(offset));
        // Zero is the end of the file: a range that is only partly there counts as a failed read.
        if (n <= 0) return false;
        to += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

AnnexElfVerdict AnnexElfCheck(AnnexElfRead read, void *context, uint64_t fileSize) {
    Ehdr header;
    if (fileSize < sizeof header || !read(context, 0, &header, sizeof header)) return kAnnexElfNotElf;
    // The magic is compared before the other fields, so a file that is not ELF is told apart from
    // one for another machine.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return kAnnexElfNotElf;
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kByteOrder ||
        header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT || header.e_machine != kMachine)
        return kAnnexElfOtherMachine;
    if (header.e_type != ET_DYN) return kAnnexElfNotShared;
    if (header.e_ehsize < sizeof header) return kAnnexElfBadTables;

    // Section headers: optional, but when named they must be there. Section
    // 0 carries the real counts when they do not fit the header's fields.
    uint64_t sections = header.e_shnum;
    uint64_t programs = header.e_phnum;
    if (header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(Shdr)) return kAnnexElfBadTables;
        // Zero in e_shnum and PN_XNUM in e_phnum are the ELF marks for a count kept in section 0.
        // That entry is range-checked on its own, since the table's length is not known yet.
        if (sections == 0 || programs == PN_XNUM) {
            Shdr first;
            if (!RangeFits(header.e_shoff, sizeof first, fileSize) ||
                !read(context, header.e_shoff, &first, sizeof first))
                return kAnnexElfBadTables;
            if (sections == 0) sections = first.sh_size;
            if (programs == PN_XNUM) programs = first.sh_info;
        }
        if (!TableFits(header.e_shoff, sections, sizeof(Shdr), fileSize)) return kAnnexElfBadTables;
    } else if (programs == PN_XNUM) {
        // Without a section table there is no section 0 to hold the real count of program headers.
        return kAnnexElfBadTables;
    }

    if (programs == 0 || header.e_phentsize != sizeof(Phdr) ||
        !TableFits(header.e_phoff, programs, sizeof(Phdr), fileSize))
        return kAnnexElfBadTables;
    bool anyLoad = false;
    for (uint64_t i = 0; i < programs; ++i) {
        Phdr segment;
        // The offset cannot overflow: TableFits has shown that the whole table lies within the
        // file.
        if (!read(context, header.e_phoff + i * sizeof segment, &segment, sizeof segment)) return kAnnexElfBadTables;
        if (segment.p_type != PT_LOAD) continue;
        anyLoad = true;
        // p_memsz may exceed p_filesz, as the rest is zero-filled memory, but not the reverse.
        // Only the bytes taken from the file must lie in it: offset 4096 with p_filesz 512 needs a
        // file of at least 4608 bytes.
        if (segment.p_filesz > segment.p_memsz || !RangeFits(segment.p_offset, segment.p_filesz, fileSize))
            return kAnnexElfCutShort;
    }
    // An object with no PT_LOAD segment has nothing to map and is refused.
    return anyLoad ? kAnnexElfLoadable : kAnnexElfBadTables;
}

AnnexElfVerdict AnnexElfCheckBytes(const uint8_t *bytes, size_t size) {
    // A null pointer becomes an empty image, which fails the header size test before anything is
    // read.
    Bytes b = {bytes, bytes != nullptr ? size : 0};
    return AnnexElfCheck(ReadBytes, &b, b.size);
}

AnnexElfVerdict AnnexElfCheckFile(const char *path) {
    if (path == nullptr) return kAnnexElfNotElf;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kAnnexElfNotElf;
    struct stat st;
    AnnexElfVerdict verdict = kAnnexElfNotElf;
    // Only a regular file has an st_size that can serve as the bound for the checks.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        verdict = AnnexElfCheck(ReadFile, &fd, static_cast<uint64_t>(st.st_size));
    close(fd);
    return verdict;
}
