// The component result codes the engine's mappings and services name beyond
// those of the object interfaces (component_objects.h): the codes the
// container maps, the stream codes of other components, and the object
// errors of the vector and image services. The Annex kit spells the ones an
// Annex meets SNV_E_*.
#pragma once

#include <cstdint>

#include "core/base/component_objects.h"

enum : uint32_t {
    kZemNoInterface = 0x80040004u, // no such interface or creator
    kZemNoMovie = 0x80040007u,     // no current movie or session to answer from
    kZemSelectorRange = 0x80040013u,
    kZemRefused = 0x80040014u, // the operation was refused or failed
    kZemDuplicateClass = 0x80040016u,
    kZemPackageUnreadable = 0x800412E1u, // a package could not be opened
};

// Stream codes.
enum : uint32_t {
    kZemNotOpen = 0x80040050u,
    kZemAlreadyOpen = kZemNoSuchInterface, // already open, or the stream could not be opened
    kZemWrongMode = kZemPermission,        // the stream was not opened for this access
    kZemWrongAccess = 0x80040056u,
    kZemReadFailed = 0x80040057u,      // a network read that failed
    kZemCopyWriteFailed = 0x80040386u, // a write failed while a file was copied (the file cannot be replaced)
    kZemFileBusy = 0x80040388u,
};

// The object errors of the vector and image services.
enum : uint32_t {
    kZemObjectDeleted = 0x80046002u,
    kZemObjectExpected = 0x80046003u,
    kZemObjectIndexRange = 0x80046004u,
    kZemObjectDisabled = 0x80046005u,
    kZemObjectDuplicateName = 0x80046006u,
    kZemInvalidPoint = 0x80046007u,
    kZemInvalidVector = 0x80046008u,
    kZemObjectNoMemory = 0x80046009u,
    kZemObjectDisabledToo = 0x8004600Au, // a second "operation disabled"
};
