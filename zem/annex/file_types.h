// The file types that media types say they read: each registration keeps a
// kind name, the file extensions and four-character file types of the
// files, a receptor identifier and the media type's symbol, under a handle.
// An import or a file dialog asks which media type a file of an extension
// or a file type belongs to.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"
#include "zem/component/zem_objects.h"

// Extensions are separated by commas, semicolons or blanks, with or without
// a leading dot; file types are four characters each, one after another,
// ended by four zero bytes or the text's end. A handle (0 and up), or -1
// when the registration could not be kept (no symbol, nothing to match).
int32_t FileTypeRegister(int32_t kind, const char *name, const char *fileTypes, const char *fileExts,
                         const ZemGuid *receptor, int32_t flag, SymbolId symbol);
void FileTypeUnregister(int32_t handle);
int32_t FileTypeRegistrationCount(void);

// The media type of a file by its extension (ignoring case, without the
// dot) or its four-character type; 0 when no registration names it. The
// earliest registration wins.
SymbolId FileTypeSymbolOfExtension(const char *extension);
SymbolId FileTypeSymbolOfType(uint32_t type);
// The kind name of a handle's registration (null when none).
const char *FileTypeName(int32_t handle);
