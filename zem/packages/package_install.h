// Installing a checked package into the download area, the "new" folder for
// files that replace Annexes in use, completing those replacements at the
// next start or shut-down, and the version texts that decide what is newer.
//
// The download area holds one folder per package: area / second INFO string
// / first INFO string (both must be plain base names). A file whose Annex is
// not installed goes there; one that replaces an installed older Annex goes
// to area / "new" / the same two folders, and is moved into place later.
//
// A package is installed whole or not at all: every file is written to a
// temporary name first, and only when all of them are written are they put
// in place; a failure on the way removes what this package wrote and leaves
// the area as it was. Nothing is written through a link or outside the area.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zem/packages/package_signature.h"

#include "platform/stream.h"

struct ZemStream;
struct ZemFileObject;

// What the download appends to a package's location: the platform its
// native code is built for, so that one location serves each platform.
#if defined(__x86_64__)
constexpr const char *kPackagePlatformSuffix = ".linux-x86_64";
#elif defined(__aarch64__)
constexpr const char *kPackagePlatformSuffix = ".linux-aarch64";
#else
constexpr const char *kPackagePlatformSuffix = ".linux";
#endif
inline std::string PackageLocationForPlatform(const std::string &location) { return location + kPackagePlatformSuffix; }

struct PackageVersion {
    uint32_t major = 0, minor = 0, patch = 0;
    bool valid = false;
};

// Skips to the first digit and reads a decimal number; false when there is none.
bool ParseVersionNumber(const char **text, uint32_t *n);
PackageVersion ParseVersion(const char *text);
// True when required has no number; false when installed has none; else
// whether required is at most installed (major, then minor, then patch).
bool VersionNotNewer(const char *required, const char *installed);
// Keeps at most three numbers joined by '.' or ',' and ends the text there.
void TrimVersionString(std::string *text);

// The version of an installed Annex file of this name, or false when none
// is installed.
typedef bool (*InstalledAnnexVersion)(void *context, const std::string &name, std::string *version);

struct PackageInstallResult {
    std::vector<std::string> written; // files put in place now (full paths)
    std::vector<std::string> pending; // files waiting in "new"
    std::vector<std::string> skipped; // names already installed in the same or a newer version
};

enum : int32_t {
    kInstallFailed = -454, // the package could not be installed
};

// Writes the files of a package whose check passed and that may be
// installed (PackageInstallAllowed). 0, or kInstallFailed with the area as it was.
int32_t InstallPackageFiles(KvlStream *package, const PackageCheck &check, const std::string &downloadArea,
                            InstalledAnnexVersion installed, void *context, PackageInstallResult *result);

// Moves every file of area / "new" / a / b into area / a / b, deleting the
// other copies of its name in the Annex folder tree (annexFolder, which
// holds the area), then removes the emptied folders of "new". 1 when the
// folders could be set up, else 0.
int32_t CompletePendingAnnexInstalls(const std::string &downloadArea, const std::string &annexFolder);

// The kit's copy of one FILE chunk for an Annex (PackageCopyFileChunk):
// `in` is a component stream on the package at the chunk, read no further
// than its bytes arrived and limit; `target` a local file object naming a
// file of the download area (its folder the area or below it). A target
// anywhere else answers kPackageCannotReplace and nothing is written; a
// failed copy leaves an existing file as it was. Null arguments answer
// kPackageNullArgument, an object that is not a local file object
// kPackageBadArgument.
int32_t PackageCopyFileForAnnex(ZemStream *in, uint64_t limit, ZemFileObject *target, const std::string &downloadArea);
