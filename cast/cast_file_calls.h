// The cast layer's part of loading and saving a movie's file, as the chunk
// files ask for it through their cast-library and cast-file hooks
// (chunkfile/cast_library_hooks.h, chunkfile/cast_file_hooks.h): the
// registry and member handlers, the font maps, the cast table, the members
// that load with their cast, and the links, media and bitmap records a save
// needs. The cast library's unit installs them as the library loads; a
// program that links only the chunk files calls InstallCastLibraryHooks.
#pragma once

void InstallCastLibraryHooks(void);
