// The engine's second component module: one class, FileStream, whose
// instance reads or writes exactly one chunk of a ChunkFile through the
// chunk file's sequential reads and writes. OpenFileStreamObject makes one,
// opens it and hands it to the support layer wrapped as one of its streams.
//
// The module keeps its own count of live interface objects (it can be let
// go only when none is alive), and the support layer's last stream error,
// which several slots set before they answer: 0 none, 101 general, 104 read
// failure, 105 write failure, 109 data not arrived yet, 116 bad chunk.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct ChunkFile;
struct KvlStream;

// {F0594C50-AE44-11D1-A6C3-00A0C98B9FF5} and {6A9CE612-78EC-11D0-9037-00059A20195A}
extern const SnvGuid kFileStreamClass;
extern const SnvGuid kFileStreamInterface;

// The instance's data after its header.
struct FileStreamData {
    ChunkFile *file;
    uint32_t chunkIndex;
    uint32_t size;     // the chunk's length; for writing, the announced length
    uint32_t position; // from the chunk's start
    uint32_t open;     // 1 while open
    uint32_t mode;     // 0 read, 2 write
    uint32_t word;     // the second argument of open
    uint32_t error;    // 0 while open and healthy; when set, most slots answer it
};

struct FileStreamMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*open)(void *self, uint32_t mode, uint32_t word);                         /* 3 */
    SnvResult (*close)(void *self);                                                      /* 4 */
    SnvResult (*read)(void *self, void *buffer, uint32_t count, uint32_t *actual);       /* 5 */
    SnvResult (*slot6)(void *self);                                                      /* 6 */
    SnvResult (*write)(void *self, const void *buffer, uint32_t count, uintptr_t third); /* 7 */
    SnvResult (*getPosition)(void *self, uint32_t *position);                            /* 8 */
    SnvResult (*setPosition)(void *self, uint32_t position);                             /* 9 */
    SnvResult (*getSize)(void *self, uint32_t *size);                                    /* 10 */
    SnvResult (*slot11)(void *self);                                                     /* 11 */
    SnvResult (*getMode)(void *self, uint32_t *mode, uint32_t *word);                    /* 12 */
    SnvResult (*seek)(void *self, int32_t offset, int32_t origin);                       /* 13 */
    SnvResult (*slot14)(void *self, uintptr_t argument);                                 /* 14 */
    SnvResult (*slot15)(void *self, uint32_t *size);                                     /* 15 */
    SnvResult (*setErrorState)(void *self, uint32_t code);                               /* 16 */
    SnvResult (*slot17)(void *self);
    SnvResult (*slot18)(void *self);
    SnvResult (*slot19)(void *self);
    SnvResult (*slot20)(void *self);
};

// The module entries (the registration entry is the engine module's).
SnvResult FindFileStreamInterface(SnvInstance *owner, const SnvGuid *classId, const SnvGuid *iid, void **out);
SnvResult FindFileStreamClass(const SnvGuid *classId, uint32_t *dataSize, SnvClassConstructor *ctor,
                              SnvClassDestructor *dtor);
SnvResult FileStreamCanUnload(void);
SnvResult ListFileStreamClasses(SnvAllocator *allocator, void **block);
// The walk behind them: the class once, then its one interface.
typedef SnvResult (*FileStreamClassCallback)(const SnvGuid *classId, uint32_t version, uint32_t dataSize,
                                             SnvClassConstructor ctor, SnvClassDestructor dtor, void *context);
typedef SnvResult (*FileStreamInterfaceCallback)(const SnvGuid *classId, uint32_t version, const SnvGuid *iid,
                                                 uint32_t iidVersion, SnvResult (*creator)(SnvInstance *, void **),
                                                 void *context);
SnvResult WalkFileStreamClasses(const SnvGuid *filter, FileStreamClassCallback classCallback,
                                FileStreamInterfaceCallback interfaceCallback, void *context);

int32_t FileStreamLiveCount(void);
int32_t FileStreamSupportError(void);

// Request 1 reads, 2 writes the chunk (size: its announced length); any
// other request, or a chunk that cannot be opened, gives null. The stream
// keeps the object until it is closed.
KvlStream *OpenFileStreamObject(ChunkFile *file, int32_t chunkIndex, uint32_t size, int32_t request);

// Installs OpenFileStreamObject as the chunk file's stream opener
// (SetChunkStreamOpener), so that the chunk-stream openers of the chunk
// container reach it. Done when the module is registered.
void InstallChunkFileStreams(void);
// Fills the chunk files' hooks to the file objects and the class registry
// (chunkfile/component_hooks.h). The units that answer them fill them as the
// library loads; a driver that registers the built-in decompressors without
// a player or a registry calls this so that both units are part of it.
void InstallChunkComponentHooks(void);
// Adds the module to the class registry (a class already there is no
// failure) and installs the opener: 0, or the registry's answer.
uint32_t AddFileStreamModule(void);
