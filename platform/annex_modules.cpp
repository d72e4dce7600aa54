/*
 * Opens Annex libraries, copies their class lists and finds candidate files in a folder.
 * AnnexModuleOpen checks the file, loads it and looks up the five entries, while
 * AnnexModuleFromEntries takes them from the caller; both end in AnnexModuleReadClasses. That
 * calls the module's ListClasses with an allocator living on the stack, which records the block's
 * size, and keeps a checked copy in the module. AnnexModuleClose releases that copy and, when the
 * module agrees, the library.
 */
#include "platform/annex_modules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/annex_elf.h"
#include "platform/memory.h"

namespace {

// The allocator a module's class list comes from: it remembers the size of
// the one block it hands out, which bounds the walk of that block.
struct MeasuringAllocator {
    const SnvAllocatorMethods *methods;
    void *block;
    size_t size;
};

SnvResult MeasureQuery(void *, const SnvGuid *, void **out) {
    if (out) *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
// The count is constant because the allocator lives on the stack of AnnexModuleReadClasses, so a
// module must not keep it after ListClasses returns.
uint32_t MeasureAddRef(void *) { return 1; }
uint32_t MeasureRelease(void *) { return 1; }
void *MeasureAlloc(void *self, size_t size) {
    auto *a = static_cast<MeasuringAllocator *>(self);
    // A second request while a block is out fails, since only one size is remembered. The upper
    // limit works out at 4097 * 40 = 163880 bytes.
    if (a->block != nullptr || size == 0 || size > static_cast<size_t>(kAnnexMaxClassRecords + 1) * 40) return nullptr;
    a->block = KvlNewPtrClear(size);
    a->size = a->block != nullptr ? size : 0;
    return a->block;
}
void MeasureFree(void *self, void *block) {
    auto *a = static_cast<MeasuringAllocator *>(self);
    // A pointer that did not come from this allocator is ignored.
    if (block == nullptr || block != a->block) return;
    KvlDisposePtr(block);
    a->block = nullptr;
    a->size = 0;
}
const SnvAllocatorMethods kMeasuringMethods = {MeasureQuery, MeasureAddRef, MeasureRelease, MeasureAlloc, MeasureFree};

bool AllZero(const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

void CopyPath(char *to, const char *from) {
    size_t n = std::strlen(from);
    // Leaves room for the terminator in a 262-byte path; longer text is cut.
    if (n > 261) n = 261;
    std::memcpy(to, from, n);
    to[n] = 0;
}

} // namespace

AnnexOpenResult AnnexModuleReadClasses(AnnexModule *m) {
    MeasuringAllocator allocator = {&kMeasuringMethods, nullptr, 0};
    void *block = nullptr;
    SnvResult r = m->listClasses(reinterpret_cast<SnvAllocator *>(&allocator), &block);
    // The block must be the very one the allocator handed out, because only its size is known. A
    // module that answers with memory of its own is refused.
    if (r != SNV_OK || block == nullptr || block != allocator.block) {
        // A module may have allocated before it failed, so the allocator's own pointer is freed,
        // not the one returned.
        MeasureFree(&allocator, allocator.block);
        return kAnnexBadClassList;
    }
    // Whole records only, up to the first end record; a block without one
    // (or a list that names an interface before any class) is malformed.
    const auto *bytes = static_cast<const uint8_t *>(block);
    // The division drops a partial record at the end: only whole ones are walked.
    size_t records = allocator.size / sizeof(SnvClassListRecord);
    const SnvGuid classRecord = SNV_IID_CLASS_RECORD;
    int32_t count = -1;
    for (size_t i = 0; i < records; ++i) {
        const uint8_t *record = bytes + i * sizeof(SnvClassListRecord);
        // The end record is known by two zero 16-byte fields, at offsets 0 and 20; the four bytes
        // between them are not looked at.
        if (AllZero(record, 16) && AllZero(record + 20, 16)) {
            count = static_cast<int32_t>(i);
            break;
        }
        // A zero first field with a non-zero second one is neither a record nor the end, so count
        // stays -1.
        if (AllZero(record, 16)) break;
        if (i == 0 && std::memcmp(record + 20, &classRecord, 16) != 0) break;
    }
    // Refuses both a list without an end record (-1) and an empty one (0).
    if (count <= 0) {
        MeasureFree(&allocator, block);
        return kAnnexBadClassList;
    }
    // With the end record at index 3, count is 3 and records 0 to 2 are copied.
    auto *copy = static_cast<SnvClassListRecord *>(KvlNewPtr(static_cast<size_t>(count) * sizeof(SnvClassListRecord)));
    if (copy == nullptr) {
        MeasureFree(&allocator, block);
        return kAnnexBadClassList;
    }
    std::memcpy(copy, block, static_cast<size_t>(count) * sizeof(SnvClassListRecord));
    MeasureFree(&allocator, block);
    // The old list goes only once the new copy is complete, so a failed reread leaves the module's
    // records as they were. The field must therefore be null or an owned block on entry.
    KvlDisposePtr(m->records);
    m->records = copy;
    m->recordCount = count;
    return kAnnexOpened;
}

AnnexOpenResult AnnexModuleFromEntries(const char *name, SnvModuleRegisterProc reg, SnvModuleFindInterfaceProc find,
                                       SnvModuleFindClassProc cls, SnvModuleCanUnloadProc canUnload,
                                       SnvModuleListClassesProc list, AnnexModule *m) {
    // Clearing first leaves records null for AnnexModuleReadClasses, and library null, so that
    // AnnexModuleClose has nothing to unload.
    std::memset(m, 0, sizeof *m);
    CopyPath(m->path, name != nullptr ? name : "");
    m->registerEntry = reg;
    m->findInterface = find;
    m->findClass = cls;
    m->canUnload = canUnload;
    m->listClasses = list;
    if (!reg || !find || !cls || !canUnload || !list) return kAnnexMissingEntries;
    return AnnexModuleReadClasses(m);
}

AnnexOpenResult AnnexModuleOpen(const char *path, AnnexModule *m) {
    std::memset(m, 0, sizeof *m);
    if (path == nullptr) return kAnnexNotLoadable;
    CopyPath(m->path, path);
    // The loader maps the file as it stands: a copy cut short would fault
    // inside it rather than fail, so the file is checked first.
    if (AnnexElfCheckFile(path) != kAnnexElfLoadable) return kAnnexNotLoadable;
    // A fresh namespace of symbols per Annex: two Annexes may use the same names.
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes unresolved functions fail here rather than at their first call.
    if (library == nullptr) return kAnnexNotLoadable;
    m->library = library;
    m->registerEntry = reinterpret_cast<SnvModuleRegisterProc>(dlsym(library, SNV_MODULE_REGISTER));
    m->findInterface = reinterpret_cast<SnvModuleFindInterfaceProc>(dlsym(library, SNV_MODULE_FIND_INTERFACE));
    m->findClass = reinterpret_cast<SnvModuleFindClassProc>(dlsym(library, SNV_MODULE_FIND_CLASS));
    m->canUnload = reinterpret_cast<SnvModuleCanUnloadProc>(dlsym(library, SNV_MODULE_CAN_UNLOAD));
    m->listClasses = reinterpret_cast<SnvModuleListClassesProc>(dlsym(library, SNV_MODULE_LIST_CLASSES));
    AnnexOpenResult r = kAnnexOpened;
    if (!m->registerEntry || !m->findInterface || !m->findClass || !m->canUnload || !m->listClasses)
        r = kAnnexMissingEntries;
    else r = AnnexModuleReadClasses(m);
    if (r != kAnnexOpened) {
        // Close reads m->library and m->canUnload, so it has to run before the handle is cleared.
        AnnexModuleClose(m);
        m->library = nullptr;
    }
    return r;
}

void AnnexModuleClose(AnnexModule *m) {
    if (m == nullptr) return;
    KvlDisposePtr(m->records);
    m->records = nullptr;
    m->recordCount = 0;
    // canUnload is code inside the library, so it is asked while that is still mapped. A library
    // without this entry is closed unasked.
    if (m->library != nullptr && (m->canUnload == nullptr || m->canUnload() == SNV_OK)) dlclose(m->library);
    m->library = nullptr;
}

int32_t AnnexFolderFiles(const char *folder, char (*paths)[262], int32_t max) {
    if (folder == nullptr || paths == nullptr || max <= 0) return 0;
    DIR *dir = opendir(folder);
    if (dir == nullptr) return 0;
    int32_t n = 0;
    size_t folderLength = std::strlen(folder);
    while (dirent *e = readdir(dir)) {
        size_t length = std::strlen(e->d_name);
        // At least four bytes means that a file named just ".so" is passed over, while "a.so" is
        // taken.
        if (length < 4 || std::strcmp(e->d_name + length - 3, ".so") != 0) continue;
        // The engine's own library shares the folder the engine looks in
        // first; it is never an Annex, and a second copy of it is not loaded.
        if (std::strcmp(e->d_name, "libsnvapi.so") == 0) continue;
        // The sum counts a separator even if the folder already ends in one. A folder of 200 bytes
        // accepts names of up to 60. Names that do not fit are skipped, not cut.
        if (folderLength + 1 + length > 261 || n == max) continue;
        char path[262];
        std::memcpy(path, folder, folderLength);
        size_t at = folderLength;
        if (at > 0 && path[at - 1] != '/') path[at++] = '/';
        // One byte more than the name brings its terminator along.
        std::memcpy(path + at, e->d_name, length + 1);
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is accepted.
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::memcpy(paths[n++], path, std::strlen(path) + 1);
    }
    closedir(dir);
    // readdir promises no order. strcmp sorts by byte value, so "B.so" comes before "a.so".
    std::qsort(paths, static_cast<size_t>(n), sizeof paths[0], [](const void *a, const void *b) {
        return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
    });
    return n;
}
