// The player object's net download interface: one download at a time,
// carried by the session's net service and the host's net-wait hook. The
// interface object holds the download's record and the session it is
// attached to; releasing the object, or closing that session, ends a
// download still attached.
#pragma once

#include <cstdint>

#include "snvapi.h"
#include "snvapi_annex.h"

struct EngineSession;

// What one download keeps: whether it was started and still runs, the word
// the host's hook keeps (handed to it by address), the result so far,
// whether the user interrupted it, the Annex's callback interface (held
// with a reference) and the location of the source.
struct NetDownloadRecord {
    uint32_t started;
    uint32_t running;
    intptr_t hostWord;
    uint32_t result;
    uint32_t interrupted;
    void *callback;
    FileSpec location;
};

struct NetDownloadObject {
    SnvInterfaceObject base;
    NetDownloadRecord record;
    EngineSession *session; // null while no download is attached
};

// The creator of the interface for the player object's class table.
SnvResult CreateNetDownload(SnvInstance *owner, void **out);
// Ends every download attached to the session (as a release does), for the
// session's close.
void EndNetDownloadsOf(EngineSession *session);

extern const SnvNetDownloadMethods kNetDownloadTable;
