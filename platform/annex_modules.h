// Annex files as the support layer opens them: a shared library with the
// five module entries, its class list read through a measured allocator (so
// the block can be walked within the bytes the module actually took), and
// the scan of an Annexes folder for the files to try. Opening never runs
// anything of the file but the library loader and ListClasses; every way a
// file can fail to be a module has its own answer.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

enum AnnexOpenResult : int32_t {
    kAnnexOpened = 0,
    kAnnexNotLoadable = 1,    // not a library the loader accepts (empty, truncated, not ELF, ...)
    kAnnexMissingEntries = 2, // a library without the five module entries
    kAnnexBadClassList = 3,   // ListClasses failed, or its block is not a well-formed list
};

struct AnnexModule {
    void *library; // the loader's handle; null for a module linked into the engine
    char path[262];
    SnvModuleRegisterProc registerEntry;
    SnvModuleFindInterfaceProc findInterface;
    SnvModuleFindClassProc findClass;
    SnvModuleCanUnloadProc canUnload;
    SnvModuleListClassesProc listClasses;
    SnvClassListRecord *records; // a copy, without the end record
    int32_t recordCount;
};

// Past this many records a class list is taken as malformed.
constexpr int32_t kAnnexMaxClassRecords = 4096;

// Fills the module from the file; on any failure nothing stays open.
AnnexOpenResult AnnexModuleOpen(const char *path, AnnexModule *module);
// A module whose entries are functions of this program.
AnnexOpenResult AnnexModuleFromEntries(const char *name, SnvModuleRegisterProc reg, SnvModuleFindInterfaceProc find,
                                       SnvModuleFindClassProc cls, SnvModuleCanUnloadProc canUnload,
                                       SnvModuleListClassesProc list, AnnexModule *module);
// Reads and checks the class list of an open module into module->records.
AnnexOpenResult AnnexModuleReadClasses(AnnexModule *module);
// Frees the class list; closes the library unless its objects still live
// (then the library stays mapped for the rest of the process).
void AnnexModuleClose(AnnexModule *module);

// The paths of the candidate files of a folder ("*.so", regular files), in
// name order, into a buffer of `max` paths of 262 bytes; answers the count
// (0 for a folder that cannot be read).
int32_t AnnexFolderFiles(const char *folder, char (*paths)[262], int32_t max);
