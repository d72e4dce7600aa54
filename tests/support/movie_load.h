// A local movie file loaded into a movie instance through export 88, as a
// host loads one, for the fixtures of tests, benchmarks and fuzz targets.
#pragma once

#include <cstdint>
#include <string>

#include "snvapi.h"

// A local file spec for a path.
inline FileSpec LocalFileSpec(const std::string &path) {
    FileSpec spec{};
    SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str());
    return spec;
}

// Loads the file with the load flags; answers the export's result and leaves
// the load's error code and text (both cleared first) where asked.
inline int32_t LoadLocalMovie(MovieInstance *instance, const std::string &path, uint32_t flags, int32_t *code,
                              char *text, int32_t room) {
    FileSpec spec = LocalFileSpec(path);
    *code = 0;
    if (room > 0) text[0] = 0;
    auto load = reinterpret_cast<decltype(&MovieInstanceLoad)>(SnvProcByOrdinal(88));
    return load(instance, &spec, 0, code, text, room, 0, flags);
}
