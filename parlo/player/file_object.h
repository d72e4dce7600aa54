// The file object: a script's handle on one local file or folder, with its
// path and at most one open stream. Reading and writing text and whole
// values, file information, folder listing and the usual file operations.
//
// A safe-player movie may not make one, and every operation that changes
// the disk asks again when it is called: a session can turn safe after the
// object was made.
#pragma once

#include <cstdint>

#include "parlo/values/object.h"

#include "platform/stream.h"
#include "snvapi.h"

struct ScriptEngineState;

struct FileObjectBlock {
    ObjectHeader header;
    ScriptValue name;  // the path as a string, void when none was given
    KvlStream *stream; // null while closed
    int32_t mode;      // the open stream's mode
};

// Open modes.
enum : int32_t { kFileModeRead = 0, kFileModeWrite = 1, kFileModeReadWrite = 2, kFileModeCreate = 3 };

// The longest path text a file object names; a longer one names nothing
// (cutting it could name another file).
constexpr size_t kFileObjectMaxPath = 262;

extern const TypeMethodTable kFileObjectMethods;

bool IsFileObject(const ScriptValue *value);
// The object's path as a file specification: false when the name is not a
// string, is empty, holds a zero byte or is longer than kFileObjectMaxPath.
bool FileSpecOfObject(KvlHandle object, FileSpec *out);

// Registers `file`.
int32_t InstallFileObject(ScriptEngineState *state);
