// File specifications, folders and files of the support layer.
// A FileSpec (snvapi.h) is a plain 288-byte record copied by value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snvapi.h"

bool KvlFileSpecValid(const FileSpec *spec);                          // kind known, path terminated and not empty
bool KvlFileSpecSet(FileSpec *spec, uint32_t kind, const char *path); // false when too long
bool KvlFileSpecFolderOf(FileSpec *spec);                             // in place: drop the last name
bool KvlFileSpecAppendName(FileSpec *spec, const char *name);         // false when too long or not a plain name
const char *KvlFileSpecName(const FileSpec *spec);                    // the last name of the path
bool KvlFileSpecEqual(const FileSpec *a, const FileSpec *b);
// The path text cut to at most maxChars characters (terminated in out).
size_t KvlFileSpecPath(const FileSpec *spec, char *out, size_t outSize, size_t maxChars);

bool KvlFileExists(const FileSpec *spec);
bool KvlFolderExists(const FileSpec *spec);
int32_t KvlFolderCreate(const FileSpec *spec); // 0 or a stream error code
// The name of entry n (0-based) of a folder, the entries in name order with
// "." and ".." left out; false when there is no such entry or it does not fit.
bool KvlFolderEntryName(const FileSpec *folder, int32_t n, char *out, size_t outSize);
int32_t KvlFileCreate(const FileSpec *spec); // empty file; 0 or an error code
int32_t KvlFileDelete(const FileSpec *spec);
int32_t KvlFileExchange(const FileSpec *a, const FileSpec *b); // swap the two files' contents
int32_t KvlFileRename(const FileSpec *from, const FileSpec *to);
// Copies a file's bytes into `to` (made or emptied) without passing them
// through memory here. *unsupported when this system cannot copy that way
// (nothing was copied then, and the caller copies the bytes itself).
int32_t KvlFileCopyInKernel(const FileSpec *from, const FileSpec *to, bool *unsupported);
// The file a save to SPEC writes (save_target.h): SPEC becomes it, its links
// followed; false, with target->refusal, when it may not be written.
struct KvlSaveTarget;
bool KvlSaveTargetOfSpec(FileSpec *spec, KvlSaveTarget *target);
// A name not used yet in the folder of `folder`, made into `out`.
bool KvlUniqueTempFile(const FileSpec *folder, FileSpec *out);
int64_t KvlFileSize(const FileSpec *spec);      // -1 when missing
uint32_t KvlFileModified(const FileSpec *spec); // seconds of the file's last change, 0 when missing
// Mac type and creator codes are kept in a side table of the process; a file
// system of this platform has nowhere to store them.
int32_t KvlFileSetTypeCreator(const FileSpec *spec, uint32_t type, uint32_t creator);
bool KvlFileGetTypeCreator(const FileSpec *spec, uint32_t *type, uint32_t *creator);

// The library file's own folder, and the library file itself.
bool KvlLibraryFile(FileSpec *out);
bool KvlLibraryFolder(FileSpec *out);
